#pragma once

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class ProcessRunner;

// Starts the client by itself, hidden in the tray ("--autostart"), when the user logs on. Windows
// uses a scheduled task; Linux an XDG autostart entry.
class AutoStart {
public:
    virtual ~AutoStart() = default;

    // Whether the logon start is set up. False on any failure.
    virtual QCoro::Task<bool> isEnabled() = 0;
    // Sets the logon start up or removes it; a failure raises with a readable message.
    virtual QCoro::Task<void> setEnabled(bool enabled) = 0;
    // When the logon start is set up but would start another executable (the client was moved or
    // reinstalled elsewhere) or lacks our settings, sets it up again. Never fails.
    virtual QCoro::Task<void> ensureCurrent() = 0;

    // The form of this platform, starting the running executable.
    static std::shared_ptr<AutoStart> forPlatform(std::shared_ptr<ProcessRunner> runner);

    // The path of the running executable, with the platform's separators.
    static QString runningExecutable();

    static constexpr const char* autostartArgument = "--autostart";
};
