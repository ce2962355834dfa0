#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

class ProcessRunner;

// Points the user's system proxy at the core's local port and away again. Keeps no state: the
// controller remembers whether its connection switched the proxy on.
class SystemProxy {
public:
    virtual ~SystemProxy() = default;

    // Server 127.0.0.1:port; bypass = the LAN list (or the short list without LAN bypass) followed
    // by the extra entries. Throws only when the system's tool cannot be run at all.
    virtual QCoro::Task<void> enable(int port, QStringList extraEntries, bool lanBypass) = 0;
    // Switches the proxy off. Throws only when the system's tool cannot be run at all.
    virtual QCoro::Task<void> disable() = 0;
    // Switches the proxy off only when it is on and points at this port; true when it did. Never throws.
    virtual QCoro::Task<bool> disableIfPointingTo(int port) = 0;

    // The implementation of this platform: the registry and WinInet on Windows, GNOME's proxy
    // settings on Linux (nothing, with a debug line, when gsettings is missing).
    static std::shared_ptr<SystemProxy> forPlatform(std::shared_ptr<ProcessRunner> runner);

    // Bypass lists, entries joined with ";".
    static QString lanList();
    static QString shortList();
};
