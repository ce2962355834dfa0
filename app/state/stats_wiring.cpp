/*
 * Keeps the statistics store inside a shared `Current` holder, so `open` can swap the placeholder
 * store for the real one. The monitor source holds the holder weakly and so always offers
 * snapshots to the store of the moment. The constructor makes the placeholder with an empty
 * folder. `open` replaces it with a store under "stats" that shares the connection feed, then
 * prunes. `sync`, `detach` and `clear` act on whichever store is current at the call.
 */
#include "state/stats_wiring.h"

#include <QDir>

#include "platform/app_lifecycle.h"
#include "stats/connections_feed.h"
#include "stats/traffic_monitor.h"
#include "stats/traffic_stats.h"

StatsWiring::StatsWiring(Clock* clock, std::chrono::milliseconds tick, AppLifecycle* lifecycle)
    : _clock(clock)
    , _tick(tick)
    , _lifecycle(lifecycle)
    , _feed(std::make_shared<ConnectionsFeed>(clock))
    , _current(std::make_shared<Current>()) {
    _current->store =
        std::make_shared<TrafficStats>(QString(), TrafficStats::Options{_clock, _tick, _lifecycle});
}

void StatsWiring::open(const QString& dataDir) {
    _current->store =
        std::make_shared<TrafficStats>(QDir(dataDir).filePath(QStringLiteral("stats")),
                                       TrafficStats::Options{_clock, _tick, _lifecycle, true, _feed});
    _current->store->prune();
}

void StatsWiring::sync(bool shouldRun, std::function<std::shared_ptr<ClashApi>()> api) {
    // The start-up placeholder has no folder and is never attached.
    const auto& store = _current->store;
    // An empty folder marks the placeholder, so it is never attached.
    const bool run = shouldRun && !store->dir.isEmpty();
    if (run && !store->attached())
        store->attach(std::move(api));
    else if (!run && store->attached())
        store->detach();
}

QCoro::Task<void> StatsWiring::detach() {
    // The local copy keeps this store alive across the await even if `open` replaces it meanwhile.
    const auto store = _current->store;
    if (store->attached())
        co_await store->detach();
}

QCoro::Task<void> StatsWiring::detachAndClear() {
    const auto store = _current->store;
    co_await store->detach();
    co_await store->clear();
}

QCoro::Task<void> StatsWiring::clear() {
    const auto store = _current->store;
    co_await store->clear();
}

TrafficMonitorSource StatsWiring::monitorSource(std::function<std::shared_ptr<ClashApi>()> api,
                                                std::function<bool()> connected) const {
    // A null lifecycle falls back to the application-wide instance.
    AppLifecycle* lifecycle = _lifecycle ? _lifecycle : &AppLifecycle::instance();
    TrafficMonitorSource source;
    source.api = std::move(api);
    source.connected = std::move(connected);
    // Once this object and its holder are gone, the lock fails and snapshots are dropped.
    source.offer = [current = std::weak_ptr<Current>(_current)](const ConnectionsSnapshot& snapshot) {
        if (const auto held = current.lock())
            held->store->offer(snapshot);
    };
    source.inForeground = [lifecycle] { return lifecycle->inForeground(); };
    source.feed = _feed;
    return source;
}
