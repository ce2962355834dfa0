// Traffic statistics: the store's attachment to the connection, the setting, clearing, and the
// source of the home screen's traffic monitor (both read the connection list through the shared feed).
#include <QPointer>

#include "state/app_controller.h"
#include "stats/traffic_monitor.h"

void AppController::_createStatsStore() {
    _stats.open(_dataDir);
}

void AppController::_syncStats() {
    QPointer<AppController> self(this);
    _stats.sync(_settings.statsEnabled && state() == VpnState::connected,
                [self]() -> std::shared_ptr<ClashApi> { return self ? self->api() : nullptr; });
}

QCoro::Task<void> AppController::setStatsEnabled(bool value) {
    QPointer<AppController> self(this);
    Settings next = _settings;
    next.statsEnabled = value;
    co_await applySettings(std::move(next));
    if (self)
        _syncStats();
}

QCoro::Task<void> AppController::clearStats() {
    QPointer<AppController> self(this);
    co_await _stats.clear();
    if (self)
        notifyListeners();
}

TrafficMonitorSource AppController::trafficMonitorSource() {
    QPointer<AppController> self(this);
    return _stats.monitorSource(
        [self]() -> std::shared_ptr<ClashApi> { return self ? self->api() : nullptr; },
        [self] { return self && self->state() == VpnState::connected; });
}
