#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "state/app_strings.h"
#include "stats/day_stats.h"

// Sort order of the host list, always descending.
enum class StatsSort { traffic, count, recent };
// Route filter of the host list.
enum class StatsRoute { all, proxy, direct };

struct StatsSum {
    qint64 direct = 0;
    qint64 down = 0;
    qint64 proxy = 0;
    qint64 up = 0;
    bool operator==(const StatsSum&) const = default;
};

// What the statistics screen shows of the store's last 30 days: totals over 1, 7 or 30 days and the
// merged, filtered, sorted host list. Made afresh on every reload of the screen. Finished lists are
// cached per instance; the merge of the past days (which do not change between reloads) is cached
// for the whole process and reused while the store hands out the same past day objects.
class StatsData {
public:
    explicit StatsData(DayList days);

    bool isEmpty() const;
    StatsSum sum(int n) const;
    // Bytes of the last n days that no host row accounts for (`up` and `down` only): connections
    // too short for the connection list when more than one host can have moved them.
    StatsSum unattributed(int n) const;
    // The hosts of the last n days, filtered by route and by `query` (in the key, ignoring case and
    // surrounding blanks), sorted.
    QList<HostStat> hosts(int n, StatsSort sort, const QString& query, StatsRoute route);

    // The exit to show for a host: the node's name, or the word for direct or blocked.
    static QString viaLabel(const QString& via, const AppStrings& strings);
    // A host's last-seen time: hour and minute today, with month and day before that; "" for none.
    static QString formatTime(qint64 seconds, const QDateTime& now);

    // Forgets the process-wide merge of past days (tests).
    static void _dropPastMerged();

    // --- Internal steps (public for tests) -------------------------------------------------------
    DayList _last(int n) const;
    QList<HostStat> _merge(int n) const;
    QList<HostStat> _hosts(int n, StatsSort sort, const QString& query, StatsRoute route) const;
    static void _sort(QList<HostStat>& list, StatsSort sort);

    // Lists kept before the cache starts over.
    static constexpr qsizetype hostCacheLimit = 32;

    const DayList days;
    QHash<QString, QList<HostStat>> hostCache;
};
