#pragma once

namespace karvi_win32 {

// The process-creation flag that starts a child in a process group of its own, so that a console
// control event can later be sent to it (and to nothing else).
unsigned long newProcessGroupFlag();

// Sends CTRL_BREAK_EVENT to the process group of a console child started with
// newProcessGroupFlag(); a console program treats it like Ctrl+C and shuts down cleanly. A process
// without a console of its own attaches to the child's console for the moment it takes. False when
// the event could not be sent (the caller then falls back to other means).
bool sendCtrlBreak(unsigned long processId);

} // namespace karvi_win32
