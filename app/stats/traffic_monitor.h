#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/clash_api.h"

class Clock;
class ConnectionsFeed;

// Where the monitor reads the connection and hands its snapshots on; the controller provides the
// real one, tests their own.
struct TrafficMonitorSource {
    std::function<std::shared_ptr<ClashApi>()> api;        // the running core's client, none without one
    std::function<bool()> connected;                       // the connection state is `connected`
    std::function<void(const ConnectionsSnapshot&)> offer; // the statistics store's offer()
    // Whether the main window is in the foreground; empty while that is unknown.
    std::function<bool()> inForeground;
    // The poll the monitor shares with the other readers of the connection list; empty: one of the
    // monitor's own, shared with nobody.
    std::shared_ptr<ConnectionsFeed> feed;
};

// The live traffic figures of the home screen: rates, their recent history, the number of open
// connections and the core's byte totals. Samples once a second while connected, in the foreground
// and on the home page. Observable: every change ends with changed().
class TrafficMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype historyLength = 30;
    static constexpr qint64 maxRate = 1LL << 40;

    // `clock` empty: the wall clock.
    explicit TrafficMonitor(TrafficMonitorSource source, Clock* clock = nullptr,
                            std::chrono::milliseconds period = std::chrono::seconds(1),
                            QObject* parent = nullptr);
    ~TrafficMonitor() override;

    // Starts the sampling timer (once).
    void start();
    // Stops the timer and releases every listener; a fetch still pending then changes nothing.
    void dispose();
    // One sampling step; never fails.
    QCoro::Task<void> _sample();

    qint64 upTotal = 0;
    qint64 downTotal = 0;
    qint64 upRate = 0;
    qint64 downRate = 0;
    qint64 connectionCount = 0;
    QList<qint64> upHistory; // oldest first
    QList<qint64> downHistory;
    std::unique_ptr<QTimer> timer;
    std::optional<QDateTime> lastSampleAt;
    bool busy = false;
    bool active = true; // the home screen is the selected page (the home screen writes it)

signals:
    void changed();

private:
    void _reset();

    TrafficMonitorSource _source;
    std::shared_ptr<ConnectionsFeed> _feed;
    quint64 _seen = 0; // the feed's last list sampled
    std::chrono::milliseconds _period;
};
