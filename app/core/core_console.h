#pragma once

class QProcess;

// How a core process is asked to stop. QProcess::terminate() sends SIGTERM on POSIX systems, but on
// Windows it only posts WM_CLOSE, which a console program such as the core never sees, so every stop
// would wait out its grace period and end in a kill. There the core runs in a process group of its
// own and is sent CTRL_BREAK_EVENT instead.
namespace CoreConsole {

// Before the start: on Windows, a process group of its own.
void prepare(QProcess& process);

// Asks the running core to shut down cleanly; the caller still waits and kills it if it does not.
void requestStop(QProcess& process);

} // namespace CoreConsole
