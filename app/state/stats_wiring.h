#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class AppLifecycle;
class ClashApi;
class Clock;
class ConnectionsFeed;
class TrafficStats;
struct TrafficMonitorSource;

// The traffic statistics store and the one poll of the core's connection list that the store, the
// home screen's monitor and the connections page share. Until start-up opens the store on the data
// directory, a placeholder stands in that never attaches or touches the disk.
class StatsWiring {
public:
    StatsWiring(Clock* clock, std::chrono::milliseconds tick, AppLifecycle* lifecycle);

    const std::shared_ptr<TrafficStats>& store() const { return _current->store; }
    const std::shared_ptr<ConnectionsFeed>& feed() const { return _feed; }

    // The store on the data directory's "stats" folder, pruning started in the background.
    void open(const QString& dataDir);
    // Attaches the store (reading the core through `api`) when it should run and is not attached;
    // detaches it when it should not run and is.
    void sync(bool shouldRun, std::function<std::shared_ptr<ClashApi>()> api);
    // The store detached (the day written) when attached.
    QCoro::Task<void> detach();
    // The day written, then every day of statistics deleted.
    QCoro::Task<void> detachAndClear();
    QCoro::Task<void> clear();
    // What the home screen's monitor samples: the core through `api`, while `connected`, handing
    // each list to the store of the moment.
    TrafficMonitorSource monitorSource(std::function<std::shared_ptr<ClashApi>()> api,
                                       std::function<bool()> connected) const;

private:
    Clock* _clock;
    std::chrono::milliseconds _tick;
    AppLifecycle* _lifecycle;
    std::shared_ptr<ConnectionsFeed> _feed;
    // The store of the moment, also seen (weakly) by the monitor source: start-up replaces the
    // placeholder under it.
    struct Current {
        std::shared_ptr<TrafficStats> store;
    };
    std::shared_ptr<Current> _current;
};
