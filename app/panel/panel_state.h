#pragma once

// Process-wide state of the panel client, shared by the files of PanelApi. Not for other users.
#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "panel/panel_api.h"

struct PanelState {
    PanelApi::Options options;
    std::unique_ptr<PanelHttpClient> client; // created on first use
    int connectFailures = 0;
    bool fellBack = false;
    std::function<void()> onFallback;
    QString language = QStringLiteral("zh-CN");
    std::optional<DeviceIdentity> device;
    // The identity used while the store could not be read: never written, and replaced by the
    // stored one once a read succeeds (no read before `deviceRetry` expires).
    std::optional<DeviceIdentity> provisionalDevice;
    QDeadlineTimer deviceRetry;
    std::optional<QString> deviceName;
    // Whether the missing store has been reported already (one debug line per process).
    bool reportedNoStore = false;
};

PanelState& panelState();
PanelHttpClient& panelClient();
