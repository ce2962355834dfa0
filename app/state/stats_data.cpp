/*
 * Derives the statistics screen's figures from a list of shared day objects whose last entry is
 * the newest day. Totals are built with `addSaturating`. The host list flows from `hosts` (query
 * normalized, per-instance cache) to `_hosts`, which runs `_merge`, then the route filter, then
 * the query filter, then `_sort`. `_merge` combines every day of the range except the last into a
 * process-wide cache entry per range. It reuses that entry while the same day objects are handed
 * in, and adds the last day's rows to a copy.
 */
#include "state/stats_data.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The merge of the past days of a range ("hosts|7"), with the very day objects it was made from.
struct PastMerge {
    // The day pointers the merge was built from, compared by identity.
    DayList days;
    HostMap merged;
};

// Function-local static: there is one cache for the whole process, created on first use.
QHash<QString, PastMerge>& pastMerged() {
    static QHash<QString, PastMerge> cache;
    return cache;
}

// Compares addresses, not contents, so a day with equal data in a new object forces a fresh merge.
bool sameObjects(const DayList& a, const DayList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return x.get() == y.get(); });
}

QString sortName(StatsSort sort) {
    switch (sort) {
    case StatsSort::traffic:
        return QStringLiteral("traffic");
    case StatsSort::count:
        return QStringLiteral("count");
    case StatsSort::recent:
        return QStringLiteral("recent");
    }
    return QString();
}

QString routeName(StatsRoute route) {
    switch (route) {
    case StatsRoute::all:
        return QStringLiteral("all");
    case StatsRoute::proxy:
        return QStringLiteral("proxy");
    case StatsRoute::direct:
        return QStringLiteral("direct");
    }
    return QString();
}

} // namespace

StatsData::StatsData(DayList list)
    : days(std::move(list)) {}

void StatsData::_dropPastMerged() {
    pastMerged().clear();
}

// With 10 days, n = 7 gives `mid(3)`, the last 7 days. If n ≥ 10, all days are returned. If n ≤ 0,
// `mid(10)` returns an empty list.
DayList StatsData::_last(int n) const {
    return n < days.size() ? days.mid(days.size() - std::max(n, 0)) : days;
}

// An empty day list is empty.
bool StatsData::isEmpty() const {
    return std::all_of(days.begin(), days.end(), [](const auto& day) {
        return addSaturating(day->up, day->down) == 0 && day->hosts.isEmpty();
    });
}

StatsSum StatsData::sum(int n) const {
    StatsSum total;
    for (const auto& day : _last(n)) {
        total.up = addSaturating(total.up, day->up);
        total.down = addSaturating(total.down, day->down);
        total.proxy = addSaturating(total.proxy, addSaturating(day->pUp, day->pDown));
        total.direct = addSaturating(total.direct, day->directTotal());
    }
    return total;
}

// Each day's host bytes are subtracted from its total, and a negative remainder clamps to 0. For
// example, a day with up 100 but host rows summing to 130 adds 0, not −30.
StatsSum StatsData::unattributed(int n) const {
    StatsSum total;
    for (const auto& day : _last(n)) {
        qint64 up = 0, down = 0;
        for (const HostStat& row : day->hosts.rows()) {
            up = addSaturating(up, row.up);
            down = addSaturating(down, row.down);
        }
        total.up = addSaturating(total.up, std::max<qint64>(0, addSaturating(day->up, -up)));
        total.down = addSaturating(total.down, std::max<qint64>(0, addSaturating(day->down, -down)));
    }
    return total;
}

// With fewer than two days there is no past to cache. The key includes n, so the 7-day and 30-day
// ranges keep separate entries.
QList<HostStat> StatsData::_merge(int n) const {
    const DayList range = _last(n);
    if (range.size() < 2)
        return mergeHostMap(range).rows();
    const DayList past = range.first(range.size() - 1);
    const QString key = QStringLiteral("hosts|%1").arg(n);
    auto cached = pastMerged().find(key);
    // Inserting under the same key replaces a stale entry.
    if (cached == pastMerged().end() || !sameObjects(cached->days, past))
        cached = pastMerged().insert(key, PastMerge{past, mergeHostMap(past)});
    // The cached rows stay untouched: the list is copied once and its combined rows are new ones.
    const HostMap& merged = cached->merged;
    const HostMap& last = range.last()->hosts;
    QList<HostStat> rows = merged.rows();
    rows.reserve(merged.size() + last.size());
    for (const HostStat& row : last.rows()) {
        // `rows` starts as a copy of `merged.rows()`, so an index from `merged.indexOf` addresses
        // the same host in `rows`. Hosts new on the last day are appended after them.
        const qsizetype at = merged.indexOf(row.key);
        if (at >= 0)
            rows[at].add(row);
        else
            rows.append(row);
    }
    return rows;
}

QList<HostStat> StatsData::_hosts(int n, StatsSort sort, const QString& query, StatsRoute route) const {
    QList<HostStat> rows = _merge(n);
    if (route != StatsRoute::all) {
        const ExitKind wanted = route == StatsRoute::proxy ? ExitKind::proxy : ExitKind::direct;
        rows.removeIf([wanted](const HostStat& row) { return exitKindOf(row.via) != wanted; });
    }
    if (!query.isEmpty())
        rows.removeIf([&query](const HostStat& row) { return !row.key.toLower().contains(query); });
    _sort(rows, sort);
    return rows;
}

// Sorts descending by the measure, with ties kept in their original order. For example, traffic
// values 5, 9, 5 come out as 9, then the first 5, then the second 5.
void StatsData::_sort(QList<HostStat>& list, StatsSort sort) {
    // Sorting (measure, place) pairs and moving each row once is much cheaper than moving rows
    // around while sorting; the place keeps equal rows in their order.
    const auto measure = [sort](const HostStat& row) {
        switch (sort) {
        case StatsSort::traffic:
            return addSaturating(row.up, row.down);
        case StatsSort::count:
            return row.count;
        case StatsSort::recent:
            return row.lastSeen;
        }
        return qint64(0);
    };
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(static_cast<size_t>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        order.emplace_back(measure(list.at(i)), i);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QList<HostStat> sorted;
    sorted.reserve(list.size());
    for (const auto& [value, at] : order)
        sorted.append(std::move(list[at]));
    list = std::move(sorted);
}

// Trimming and lowercasing here makes the cache key and the filter agree, so "  Foo " and "foo"
// share one entry. The cache is emptied once it already holds more than `hostCacheLimit` lists.
QList<HostStat> StatsData::hosts(int n, StatsSort sort, const QString& query, StatsRoute route) {
    const QString q = query.trimmed().toLower();
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(n).arg(sortName(sort), routeName(route), q);
    if (const auto it = hostCache.constFind(key); it != hostCache.constEnd())
        return it.value();
    if (hostCache.size() > hostCacheLimit)
        hostCache.clear();
    const QList<HostStat> rows = _hosts(n, sort, q, route);
    hostCache.insert(key, rows);
    return rows;
}

// The return after the switch only runs for a kind outside the enum, and gives `via` unchanged.
QString StatsData::viaLabel(const QString& via, const AppStrings& strings) {
    switch (exitKindOf(via)) {
    case ExitKind::proxy:
        return via;
    case ExitKind::direct:
        return strings.statsDirect;
    case ExitKind::reject:
        return strings.statsBlocked;
    }
    return via;
}

// Values below 1 mean no time. "Today" is judged against `now` in local time, giving "HH:mm",
// while earlier times get "MM-dd HH:mm".
QString StatsData::formatTime(qint64 seconds, const QDateTime& now) {
    if (seconds < 1)
        return QString();
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds);
    if (!t.isValid())
        return QString();
    const QString hm = t.toString(QStringLiteral("HH:mm"));
    if (t.date() == now.toLocalTime().date())
        return hm;
    return t.toString(QStringLiteral("MM-dd ")) + hm;
}
