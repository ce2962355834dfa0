// Traffic statistics: the store's attachment to the connection, the setting, clearing, and the
// source of the home screen's traffic monitor (both read the connection list through the shared feed).
#include <QDir>
#include <QPointer>

#include "platform/app_lifecycle.h"
#include "state/app_controller.h"
#include "stats/traffic_monitor.h"
#include "stats/traffic_stats.h"

void AppController::_createStatsStore() {
    stats = std::make_shared<TrafficStats>(
        QDir(_dataDir).filePath(QStringLiteral("stats")),
        TrafficStats::Options{_deps.clock, _deps.statsTick, _deps.lifecycle, true, connectionsFeed});
    stats->prune();
}

void AppController::_syncStats() {
    // The start-up placeholder has no folder and is never attached.
    const bool run = _settings.statsEnabled && !stats->dir.isEmpty() && state == VpnState::connected;
    if (run && !stats->attached()) {
        QPointer<AppController> self(this);
        stats->attach([self]() -> std::shared_ptr<ClashApi> { return self ? self->api : nullptr; });
    } else if (!run && stats->attached()) {
        stats->detach();
    }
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
    const auto store = stats;
    co_await store->clear();
    if (self)
        notifyListeners();
}

QCoro::Task<void> AppController::_detachStats() {
    const auto store = stats;
    if (store->attached())
        co_await store->detach();
}

QCoro::Task<void> AppController::_detachAndClearStats() {
    const auto store = stats;
    co_await store->detach();
    co_await store->clear();
}

TrafficMonitorSource AppController::trafficMonitorSource() {
    QPointer<AppController> self(this);
    AppLifecycle* lifecycle = _deps.lifecycle ? _deps.lifecycle : &AppLifecycle::instance();
    TrafficMonitorSource source;
    source.api = [self]() -> std::shared_ptr<ClashApi> { return self ? self->api : nullptr; };
    source.connected = [self] { return self && self->state == VpnState::connected; };
    // The store of the moment: start-up replaces the placeholder.
    source.offer = [self](const ConnectionsSnapshot& snapshot) {
        if (self)
            self->stats->offer(snapshot);
    };
    source.inForeground = [lifecycle] { return lifecycle->inForeground(); };
    source.feed = connectionsFeed;
    return source;
}
