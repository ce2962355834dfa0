// The diagnostics report: the facts support asks for first, gathered from the controller, the
// machine and the core log.
#include <QPointer>

#include "build_config.h"
#include "core/core_manager.h"
#include "diag/diagnostics.h"
#include "platform/clock.h"
#include "profile/fake_ip_range.h"
#include "state/app_controller.h"

QString AppController::stateText() const {
    const AppStrings& texts = strings();
    switch (state()) {
    case VpnState::disconnected:
        return texts.stateDisconnected;
    case VpnState::connecting:
        return texts.stateConnecting;
    case VpnState::connected:
        return texts.stateConnected;
    case VpnState::stopping:
        return texts.stateStopping;
    }
    return texts.stateDisconnected;
}

QCoro::Task<QString> AppController::diagnosticsReport() {
    DiagnosticsInfo info;
    info.product = strings().appName;
    info.version = QStringLiteral(KARVI_VERSION);
    info.os = _deps.operatingSystem ? _deps.operatingSystem() : Diagnostics::operatingSystem();
    info.elevated = _connection->isElevated();
    info.state = stateText();
    const bool connected = state() == VpnState::connected;
    if (connected)
        info.connectedViaTun = activeConnection().tun;
    info.tun = _settings.tun;
    info.mode = proxyModeName(_settings.mode);
    info.allowLan = _settings.allowLan;
    // While connected, the range the running core was built with; a later change waits for the next
    // connect and would mislead.
    const QString range = connected ? activeConnection().fakeIp : _settings.fakeIp;
    info.fakeIp = range.isEmpty() ? QString() : FakeIpRange::display(range);
    info.lastErrorDetail = lastErrorDetail();
    info.generatedAt = _deps.clock->now().toLocalTime();

    QPointer<AppController> self(this);
    QCoro::Task<QList<NetIf>> listing =
        _deps.networkInterfaces ? _deps.networkInterfaces() : Diagnostics::interfaces();
    QList<NetIf> adapters = co_await std::move(listing);
    if (!self)
        co_return QString();
    info.interfaces = std::move(adapters);
    // Without a data directory there is no log (and a relative path must not be read instead).
    if (!_dataDir.isEmpty())
        info.logLines = _core().readLogTail(_dataDir);
    co_return Diagnostics::render(info);
}
