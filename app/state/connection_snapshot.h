#pragma once

#include <QString>

#include "profile/lan_bypass.h"
#include "profile/profile_patcher.h"
#include "state/settings.h"

// The values a connection's core is built with, taken once at connect: settings changed while it
// runs apply at the next connect, and the rules' hot reload rebuilds the profile from these.
struct ConnectionSnapshot {
    bool tun = false;
    int mixedPort = Settings::defaultMixedPort;
    BypassPlan bypass;
    bool allowLan = false;
    QString fakeIp;

    // The build options of a core made from these values.
    ProfileBuildOptions buildOptions(int controllerPort, const QString& secret) const {
        ProfileBuildOptions options;
        options.strictRoute = true;
        options.bypass = bypass;
        options.controllerPort = controllerPort;
        options.dropDnsListen = true;
        options.secret = secret;
        options.allowLan = allowLan;
        options.fakeIpRange = fakeIp;
        return options;
    }
};
