// The statistics view model: sums over 1/7/30 days, the merged host list with its filters, sorting
// and both caches, and the exit and time labels.
#include <gtest/gtest.h>

#include "state/stats_data.h"

namespace {

// Builds a HostStat from its fields in order: key, count, up, down, lastSeen, via, then proxied,
// which defaults to 0.
HostStat row(const char* key, qint64 count, qint64 up, qint64 down, qint64 lastSeen, const char* via,
             qint64 proxied = 0) {
    return HostStat{QString::fromUtf8(key), count, up, down, lastSeen, QString::fromUtf8(via), proxied};
}

// Creates the day that lies index days after 2024-02-01, with the given totals and hosts. pUp and
// pDown are the proxied bytes that the sums subtract from the direct share.
std::shared_ptr<DayStats> day(int index, qint64 up = 0, qint64 down = 0, qint64 pUp = 0, qint64 pDown = 0,
                              QList<HostStat> hosts = {}) {
    auto d = std::make_shared<DayStats>(dateKey(QDate(2024, 2, 1).addDays(index)));
    d->up = up;
    d->down = down;
    d->pUp = pUp;
    d->pDown = pDown;
    for (HostStat& h : hosts)
        d->hosts.insert(std::move(h));
    return d;
}

// Thirty empty days, oldest first.
DayList emptyMonth() {
    // Index 29 is the newest day, the live one; sums and host lists count back from it.
    DayList days;
    for (int i = 0; i < 30; ++i)
        days.append(day(i));
    return days;
}

// Reduces rows to their keys, so order checks compare names only.
QStringList keys(const QList<HostStat>& rows) {
    QStringList out;
    for (const HostStat& r : rows)
        out << r.key;
    return out;
}

// The merged past is kept statically across StatsData instances, so each test drops it before and
// after to stay independent.
class StatsDataTest : public ::testing::Test {
protected:
    void SetUp() override { StatsData::_dropPastMerged(); }
    void TearDown() override { StatsData::_dropPastMerged(); }
};

// direct is each day's up plus down minus its proxied bytes. Day 29 gives 3 - 2 = 1 and day 25
// gives 30 - 10 = 20, so seven days sum to 21 direct and 12 proxy. A range wider than the list is
// clamped to its 30 days.
TEST_F(StatsDataTest, SumsCoverTheLastDays) {
    DayList days = emptyMonth();
    EXPECT_TRUE(StatsData(days).isEmpty());
    EXPECT_EQ(StatsData(days).sum(30), StatsSum{});

    days[0] = day(0, 1000, 2000, 500, 500);
    days[25] = day(25, 10, 20, 10, 0);
    days[29] = day(29, 1, 2, 0, 2);
    const StatsData data(days);
    EXPECT_FALSE(data.isEmpty());
    EXPECT_EQ(data.sum(1), (StatsSum{.direct = 1, .down = 2, .proxy = 2, .up = 1}));
    EXPECT_EQ(data.sum(7), (StatsSum{.direct = 21, .down = 22, .proxy = 12, .up = 11}));
    EXPECT_EQ(data.sum(30), (StatsSum{.direct = 2021, .down = 2022, .proxy = 1012, .up = 1011}));
    EXPECT_EQ(data.sum(100), data.sum(30));

    // A day with hosts but no bytes is not empty.
    DayList quiet = emptyMonth();
    quiet[3] = day(3, 0, 0, 0, 0, {row("a.example", 1, 0, 0, 5, "")});
    EXPECT_FALSE(StatsData(quiet).isEmpty());
}

// Rows for one host are summed across days: count 1+2+1 = 4, up 10+20+30 = 60, proxied 110+0+330 =
// 440. The exit comes from the row with the latest last-seen time.
TEST_F(StatsDataTest, HostsSeenOnSeveralDaysAreListedOnceWithTheLatestExit) {
    DayList days = emptyMonth();
    days[20] = day(
        20, 0, 0, 0, 0,
        {row("multi.example", 1, 10, 100, 500, "node a", 110), row("old.example", 1, 1, 1, 400, "DIRECT")});
    days[27] = day(27, 0, 0, 0, 0, {row("multi.example", 2, 20, 200, 900, "DIRECT", 0)});
    days[29] = day(29, 0, 0, 0, 0,
                   {row("today.example", 1, 5, 5, 1000, "node b", 10),
                    row("multi.example", 1, 30, 300, 900, "node c", 330)});
    StatsData data(days);

    // Sorted by total traffic, the hosts carry 660, 10 and 2 bytes.
    const QList<HostStat> month = data.hosts(30, StatsSort::traffic, QString(), StatsRoute::all);
    EXPECT_EQ(keys(month), (QStringList{QStringLiteral("multi.example"), QStringLiteral("today.example"),
                                        QStringLiteral("old.example")}));
    // Equal last-seen times: the later day's exit wins.
    EXPECT_EQ(month.first(), row("multi.example", 4, 60, 600, 900, "node c", 440));

    EXPECT_EQ(keys(data.hosts(1, StatsSort::traffic, QString(), StatsRoute::all)),
              (QStringList{QStringLiteral("multi.example"), QStringLiteral("today.example")}));
    // Seven days cover days 23 to 29, so the day-20 row drops out and the count is 2+1 = 3.
    EXPECT_EQ(data.hosts(7, StatsSort::traffic, QString(), StatsRoute::all).first().count, 3);

    // The store's rows were combined into new rows, never changed.
    EXPECT_EQ(*days[20]->hosts.find(QStringLiteral("multi.example")),
              row("multi.example", 1, 10, 100, 500, "node a", 110));
    EXPECT_EQ(*days[29]->hosts.find(QStringLiteral("multi.example")),
              row("multi.example", 1, 30, 300, 900, "node c", 330));
}

// Route follows via: DIRECT, Pass and an empty via count as direct, REJECT as neither, and a node
// name as proxy. The query is trimmed, including the ideographic space, and matched without regard
// to case.
TEST_F(StatsDataTest, RouteFilterSearchAndSortOrders) {
    DayList days = emptyMonth();
    days[29] =
        day(29, 0, 0, 0, 0,
            {row("proxied.example", 1, 500, 0, 10, "🇯🇵 Tokyo 01"),
             row("Direct.Example.com", 3, 100, 0, 30, "DIRECT"), row("pass.example", 5, 50, 0, 20, "Pass"),
             row("blocked.example", 2, 0, 1, 40, "REJECT"), row("nowhere.example", 4, 0, 0, 5, "")});
    StatsData data(days);
    const auto list = [&](StatsSort sort, const char* query, StatsRoute route) {
        return keys(data.hosts(30, sort, QString::fromUtf8(query), route));
    };
    EXPECT_EQ(list(StatsSort::traffic, "", StatsRoute::proxy),
              QStringList{QStringLiteral("proxied.example")});
    EXPECT_EQ(list(StatsSort::count, "", StatsRoute::direct),
              (QStringList{QStringLiteral("pass.example"), QStringLiteral("nowhere.example"),
                           QStringLiteral("Direct.Example.com")}));
    // recent orders by last-seen time, newest first: 40, 30, 20, 10, 5.
    EXPECT_EQ(list(StatsSort::recent, "", StatsRoute::all),
              (QStringList{QStringLiteral("blocked.example"), QStringLiteral("Direct.Example.com"),
                           QStringLiteral("pass.example"), QStringLiteral("proxied.example"),
                           QStringLiteral("nowhere.example")}));
    EXPECT_EQ(list(StatsSort::traffic, "  Example.COM\u3000", StatsRoute::all),
              QStringList{QStringLiteral("Direct.Example.com")});
    EXPECT_EQ(list(StatsSort::traffic, "   ", StatsRoute::all).size(), 5); // blanks only: no query
    EXPECT_TRUE(list(StatsSort::traffic, "blocked", StatsRoute::direct).isEmpty());
}

// Lists are cached under the days, sort, route and the trimmed, lower-cased query, so " A " and
// "a" share one entry.
TEST_F(StatsDataTest, FinishedListsAreCachedPerInstance) {
    DayList days = emptyMonth();
    days[29] = day(29, 0, 0, 0, 0, {row("a.example", 1, 1, 1, 1, "")});
    StatsData data(days);
    data.hosts(7, StatsSort::traffic, QStringLiteral(" A "), StatsRoute::all);
    EXPECT_TRUE(data.hostCache.contains(QStringLiteral("7|traffic|all|a")));
    // The same question again is answered from the cache, even after the live day changed.
    std::const_pointer_cast<DayStats>(days[29])->hosts.insert(row("b.example", 1, 1, 1, 1, ""));
    EXPECT_EQ(data.hosts(7, StatsSort::traffic, QStringLiteral("a"), StatsRoute::all).size(), 1);
    // Past 32 lists the cache starts over.
    for (int i = 0; i < 40; ++i)
        data.hosts(7, StatsSort::traffic, QString::number(i), StatsRoute::all);
    // The cache is cleared once it exceeds hostCacheLimit and then refilled, so it holds at most
    // one entry over the limit.
    EXPECT_LE(data.hostCache.size(), StatsData::hostCacheLimit + 1);
    EXPECT_FALSE(data.hostCache.contains(QStringLiteral("7|traffic|all|a")));
}

// The past 29 days are merged once and reused while the same day objects come back, and only the
// live day is added afresh. First 100 past plus 1 live gives 101; then the past stays at 100 and
// the live day becomes 2, giving 102.
TEST_F(StatsDataTest, TheMergedPastIsReusedWhileThePastDaysAreTheSameObjects) {
    DayList days = emptyMonth();
    days[10] = day(10, 0, 0, 0, 0, {row("past.example", 1, 100, 0, 50, "node")});
    days[29] = day(29, 0, 0, 0, 0, {row("past.example", 1, 1, 0, 60, "node")});
    EXPECT_EQ(StatsData(days).hosts(30, StatsSort::traffic, QString(), StatsRoute::all).first().up, 101);

    // The next reload: the same past day objects, a changed live day. Had the past been merged again,
    // this change to a past object (never made by the store) would show.
    std::const_pointer_cast<DayStats>(days[10])->hosts.find(QStringLiteral("past.example"))->up = 7;
    std::const_pointer_cast<DayStats>(days[29])->hosts.find(QStringLiteral("past.example"))->up = 2;
    EXPECT_EQ(StatsData(days).hosts(30, StatsSort::traffic, QString(), StatsRoute::all).first().up, 102);

    // After midnight the store hands out another set of past days: merged again.
    DayList next = days.mid(1);
    next.append(day(30));
    // A new set of past objects forces a fresh merge: day 10 now reads 7 and the former live day
    // 2, giving 9, while the new empty live day adds nothing.
    EXPECT_EQ(StatsData(next).hosts(30, StatsSort::traffic, QString(), StatsRoute::all).first().up, 9);

    // A one-day range is the live day alone.
    std::const_pointer_cast<DayStats>(days[29])->hosts.find(QStringLiteral("past.example"))->up = 3;
    EXPECT_EQ(StatsData(days).hosts(1, StatsSort::traffic, QString(), StatsRoute::all).first().up, 3);
}

// viaLabel keeps a node name as it is. It maps an empty via or compatible to the direct label, and
// REJECT-DROP or reject to the blocked label of the strings passed in.
TEST_F(StatsDataTest, ExitAndTimeLabels) {
    EXPECT_EQ(StatsData::viaLabel(QStringLiteral("🇯🇵 Tokyo 01"), AppStrings::en()),
              QStringLiteral("🇯🇵 Tokyo 01"));
    EXPECT_EQ(StatsData::viaLabel(QString(), AppStrings::zh()), QStringLiteral("直连"));
    EXPECT_EQ(StatsData::viaLabel(QStringLiteral("compatible"), AppStrings::en()), QStringLiteral("Direct"));
    EXPECT_EQ(StatsData::viaLabel(QStringLiteral("REJECT-DROP"), AppStrings::zh()), QStringLiteral("拦截"));
    EXPECT_EQ(StatsData::viaLabel(QStringLiteral("reject"), AppStrings::en()), QStringLiteral("Blocked"));

    const QDateTime now(QDate(2024, 3, 7), QTime(18, 30));
    // formatTime returns empty for 0 and for the largest qint64. It gives HH:mm for a time on the
    // same day as now, and MM-dd HH:mm for other days.
    EXPECT_EQ(StatsData::formatTime(0, now), QString());
    EXPECT_EQ(StatsData::formatTime(QDateTime(QDate(2024, 3, 7), QTime(9, 5)).toSecsSinceEpoch(), now),
              QStringLiteral("09:05"));
    EXPECT_EQ(StatsData::formatTime(QDateTime(QDate(2024, 3, 6), QTime(23, 59)).toSecsSinceEpoch(), now),
              QStringLiteral("03-06 23:59"));
    EXPECT_EQ(StatsData::formatTime(std::numeric_limits<qint64>::max(), now), QString());
}

} // namespace
