#include "console_break.h"

#include <windows.h>

namespace karvi_win32 {

unsigned long newProcessGroupFlag() {
    return CREATE_NEW_PROCESS_GROUP;
}

bool sendCtrlBreak(unsigned long processId) {
    if (processId == 0)
        return false; // 0 would address every process of the console, this one included
    // The event can only be generated on a console this process is attached to. A GUI process has
    // none, so it borrows the child's; one that already has a console shares it with the child.
    bool attached = false;
    if (AttachConsole(processId))
        attached = true;
    else if (GetLastError() != ERROR_ACCESS_DENIED) // ERROR_ACCESS_DENIED: already on a console
        return false;
    // The group is the child's own, so this process does not receive the event.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId) != FALSE;
    if (attached)
        FreeConsole();
    return sent;
}

} // namespace karvi_win32
