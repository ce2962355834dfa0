/*
 * Prepares the core's process before it starts and later asks it to stop: on Windows through a
 * console break to its own process group, elsewhere through QProcess::terminate.
 */
#include "core/core_console.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include "platform/win32/console_break.h"
#endif

namespace CoreConsole {

void prepare(QProcess& process) {
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= karvi_win32::newProcessGroupFlag();
    });
#else
    Q_UNUSED(process);
#endif
}

void requestStop(QProcess& process) {
#ifdef Q_OS_WIN
    // When the break cannot be sent, the code falls through to terminate.
    if (karvi_win32::sendCtrlBreak(static_cast<unsigned long>(process.processId())))
        return;
#endif
    process.terminate();
}

} // namespace CoreConsole
