/*
 * Fake SystemProxy that appends one text line per call to `calls` and keeps `pointsAt` as the port
 * the desktop proxy targets. enable sets it, disable resets it to 0, and disableIfPointingTo
 * resets it only when the port matches.
 */
#pragma once

#include <QStringList>

#include "desktop/system_proxy.h"

// Records what the controller asks of the system proxy; `pointsAt` plays the desktop's current state.
class FakeSystemProxy : public SystemProxy {
public:
    QCoro::Task<void> enable(int port, QStringList extraEntries, bool lanBypass) override {
        calls << QStringLiteral("enable %1").arg(port);
        lastExtra = extraEntries;
        lastLanBypass = lanBypass;
        pointsAt = port;
        co_return;
    }
    QCoro::Task<void> disable() override {
        calls << QStringLiteral("disable");
        pointsAt = 0;
        co_return;
    }
    // The call is logged even when it changes nothing: with pointsAt 7689, asking for 7790 records
    // the call, returns false and leaves 7689.
    QCoro::Task<bool> disableIfPointingTo(int port) override {
        calls << QStringLiteral("disableIfPointingTo %1").arg(port);
        if (pointsAt != port)
            co_return false;
        pointsAt = 0;
        co_return true;
    }

    QStringList calls;
    QStringList lastExtra;
    bool lastLanBypass = false;
    int pointsAt = 0; // 0 = off
};
