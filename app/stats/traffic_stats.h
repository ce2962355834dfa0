#pragma once

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/clash_api.h"
#include "core/routed_connection.h"
#include "stats/day_stats.h"

class AppLifecycle;
class Clock;
class ConnectionsFeed;
class CoreLogStream;

// What a statistics store is built with; tests pass their own clock, period and window state.
struct TrafficStatsOptions {
    Clock* clock = nullptr;               // empty: the wall clock
    std::chrono::milliseconds tick{1000}; // the polling period while attached
    AppLifecycle* lifecycle = nullptr;    // empty: the application's
    bool followLog = true;                // follow the core's log stream while attached
    // The poll shared with the other readers of the connection list; empty: one of the store's own.
    std::shared_ptr<ConnectionsFeed> feed = nullptr;
};

// Traffic statistics per local calendar day, one JSON file a day in `dir`. While attached (the
// client connected with statistics on) it reads the core's connection list once a second through
// the shared feed, unless the home screen's monitor has just offered a snapshot, and turns each
// snapshot into counts. It also follows the core's log stream, where every routed connection is
// announced: connections that open and close between two polls are counted as visits from there,
// and the bytes the list could not show are given to a host when only one host can have moved them.
// The current day is written about once a minute, when the window is hidden, on detach and when
// the day changes. Everything runs on the UI thread; no error ever leaves the store.
class TrafficStats : public QObject {
    Q_OBJECT
public:
    // The controller's REST client at the moment of the call; none while no core runs.
    using ApiProvider = std::function<std::shared_ptr<ClashApi>()>;

    using Options = TrafficStatsOptions;

    // Offered snapshots younger than this keep the tick from fetching one of its own.
    static constexpr qint64 offerFreshMs = 900;
    // The current day is written at most about this often during normal operation.
    static constexpr qint64 flushEveryMs = 60'000;
    // Per-connection and per-tick growth is held below this (1 PiB).
    static constexpr qint64 maxDelta = 1LL << 50;
    // Days kept: today and this many before it.
    static constexpr int keptDays = 30;
    // An announcement and a listed connection from the same source this close together are one
    // connection.
    static constexpr qint64 pairWindowMs = 30'000;
    // Sources remembered for pairing; beyond this the oldest are forgotten.
    static constexpr qsizetype maxSources = 8192;

    // `dir` empty: a placeholder store that never touches the disk.
    explicit TrafficStats(QString dir, Options options = {});
    ~TrafficStats() override;

    void attach(ApiProvider provider);
    // Completes after the final flush.
    QCoro::Task<void> detach();
    bool attached() const { return static_cast<bool>(timer); }
    // A snapshot the traffic monitor fetched anyway; used when none was ingested in the last 900 ms.
    void offer(const ConnectionsSnapshot& snapshot);
    QCoro::Task<void> flush();
    // The last 30 days, oldest first. Past days come back as the same objects on every call.
    QCoro::Task<DayList> recent();
    // Deletes day files (and stray temporary files) older than 30 days.
    QCoro::Task<void> prune();
    // Forgets everything and deletes the folder; an attached store goes on counting into a new day.
    QCoro::Task<void> clear();

    // --- Internal steps (public for tests) -------------------------------------------------------
    void ingest(const ConnectionsSnapshot& snapshot, const QDateTime& time);
    // A connection the core announced on its log stream: one visit of its host, unless the
    // connection list has already shown it.
    void noteRouted(const RoutedConnection& connection, const QDateTime& time);
    QCoro::Task<void> _tick();
    DayStats& _dayFor(const QDateTime& time);
    QCoro::Task<void> _write(std::shared_ptr<const DayStats> day);
    // The day file of that date; none when it is missing, unreadable or not a day file. (Reading is
    // synchronous: the files are small and a read never interleaves with clear().)
    std::shared_ptr<DayStats> _readSync(const QString& date) const;
    QString _dayFile(const QString& date) const;

    // --- State -------------------------------------------------------------------------------------
    const QString dir;
    std::shared_ptr<DayStats> current;
    QMap<QString, std::shared_ptr<DayStats>> pastDays;
    bool dirty = false;
    int generation = 0; // incremented by clear(); a write started before is abandoned
    std::optional<QDateTime> attachedAt;
    std::optional<QDateTime> lastFlushAt;
    std::optional<qint64> lastUpTotal;
    std::optional<qint64> lastDownTotal;
    struct ConnCounter {
        qint64 upload = 0;
        qint64 download = 0;
        quint64 seenIn = 0; // the ingest that last saw the connection
        QString host;
        QString exit;
    };
    QHash<QString, ConnCounter> connCounters;
    std::unique_ptr<QTimer> timer; // present exactly while attached
    std::optional<QDateTime> lastIngestAt;
    bool busy = false;
    ApiProvider apiProvider;
    QMetaObject::Connection lifecycleListener;

    // Pairing of announcements with listed connections, by source address and port.
    struct SourceSeen {
        int announced = 0; // announcements no listed connection has matched yet
        int listed = 0;    // listed connections no announcement has matched yet
        qint64 atMs = 0;   // last change
    };
    QHash<QString, SourceSeen> sources;
    // Announced since the last ingest and not matched then: the list may never show them.
    struct Unlisted {
        QString source;
        QString host;
        QString exit;
    };
    QList<Unlisted> unlisted;
    // Bytes of the last interval given to a host on the strength of connections the list had not
    // shown; taken off those connections' counters if the list shows them after all.
    QHash<QString, std::pair<qint64, qint64>> credit;
    std::unique_ptr<CoreLogStream> logStream;

private:
    QDateTime _now() const;
    // Opens the log stream of the current core, or drops it when there is none.
    void _followLog();
    void _forgetOldSources(qint64 nowMs);
    bool _hasDir() const { return !dir.isEmpty(); }

    Clock* _clock;
    std::chrono::milliseconds _tickPeriod;
    AppLifecycle* _lifecycle;
    bool _followLogEnabled;
    std::weak_ptr<ClashApi> _logApi;
    std::shared_ptr<ConnectionsFeed> _feed;
    quint64 _seen = 0;       // the feed's last list this store fetched
    quint64 _ingests = 0;    // numbers the ingests, to forget connections that closed
    quint64 _attachment = 0; // changes on attach and detach: a fetch from an older one is dropped
};
