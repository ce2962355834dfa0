/*
 * Drives ConnectionsModel and ConnectionsFilter with successive polls and checks the rows, rates,
 * ages, texts and model signals that result. Each test builds ConnectionInfo values with conn and
 * started, wraps them in a ConnectionsSnapshot with poll, and hands that to apply. The model
 * matches each snapshot against the previous one by id, so a rate only exists from the second poll
 * that lists a connection. In most tests a QAbstractItemModelTester in fatal mode watches the
 * model or filter while apply runs. The filter tests read rows back through mapToSource and the
 * source model's at, so each expectation is a list of ids in displayed order.
 */
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>

#include "state/app_strings.h"
#include "string_list.h"
#include "ui/connections/connections_model.h"
#include "ui/widgets/info_row_delegate.h"

namespace {

// Builds a connection with the given totals. An empty chain list becomes the single node DIRECT,
// and an empty target is derived from the id, so every row has a display text. target is
// dereferenced, so it must not be null.
ConnectionInfo conn(const char* id, qint64 down, qint64 up, std::initializer_list<const char*> chains = {},
                    const char* rule = "", const char* target = "") {
    ConnectionInfo info;
    info.id = QString::fromUtf8(id);
    info.download = down;
    info.upload = up;
    info.chains = chains.size() == 0 ? QStringList{QStringLiteral("DIRECT")} : list(chains);
    info.rule = QString::fromUtf8(rule);
    // *target tests only the first character. An empty string therefore selects the id-based
    // target: id "a" gives "a.example:443".
    info.target = *target ? QString::fromUtf8(target) : info.id + QStringLiteral(".example:443");
    return info;
}

// Takes the connection by value and returns it with start, process and inbound filled in. The
// subtitle tests treat an empty process or inbound as not given.
ConnectionInfo started(ConnectionInfo info, const char* start, const char* process = "",
                       const char* inbound = "") {
    info.start = QString::fromUtf8(start);
    info.process = QString::fromUtf8(process);
    info.inbound = QString::fromUtf8(inbound);
    return info;
}

// Only connections is set; every other field of the snapshot keeps its default.
ConnectionsSnapshot poll(QList<ConnectionInfo> connections) {
    ConnectionsSnapshot snapshot;
    snapshot.connections = std::move(connections);
    return snapshot;
}

// Collects every row's id through at, giving the model's row order for comparison with a case's
// expected order.
QStringList ids(const ConnectionsModel& model) {
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.at(row).id;
    return shown;
}

using Rate = std::optional<ConnectionRate>;

// Each case: a first poll, a second poll, then the ids in order and each row's rate after the second.
TEST(ConnectionsModel, AppliesPollsAsDiffsKeyedById) {
    // The clamp case jumps from -big - 1, the smallest qint64, to big. That difference does not
    // fit in a qint64, and the test expects kMaxRate for it.
    constexpr qint64 big = std::numeric_limits<qint64>::max();
    // rates is indexed like order. A nullopt means the row has no rate after the second poll.
    struct Case {
        const char* name;
        QList<ConnectionInfo> first;
        QList<ConnectionInfo> second;
        QStringList order;
        QList<Rate> rates;
    } cases[] = {
        {"growth since the previous poll",
         {conn("a", 100, 10), conn("b", 0, 0)},
         {conn("a", 350, 15), conn("b", 0, 0)},
         list({"a", "b"}),
         {ConnectionRate{250, 5}, ConnectionRate{0, 0}}},
        {"a new connection has no rate until the next poll, and sits where the core lists it",
         {conn("a", 1, 1), conn("c", 1, 1)},
         {conn("a", 2, 2), conn("b", 9, 9), conn("c", 5, 1)},
         list({"a", "b", "c"}),
         {ConnectionRate{1, 1}, std::nullopt, ConnectionRate{4, 0}}},
        {"vanished connections are removed",
         {conn("a", 1, 1), conn("b", 1, 1), conn("c", 1, 1), conn("d", 1, 1)},
         {conn("b", 3, 1), conn("d", 1, 4)},
         list({"b", "d"}),
         {ConnectionRate{2, 0}, ConnectionRate{0, 3}}},
        {"a counter that went down shows 0",
         {conn("a", 500, 500)},
         {conn("a", 100, 700)},
         list({"a"}),
         {ConnectionRate{0, 200}}},
        {"a wild counter is clamped to 2^62",
         {conn("a", -big - 1, 0)},
         {conn("a", big, 0)},
         list({"a"}),
         {ConnectionRate{ConnectionsModel::kMaxRate, 0}}},
        {"an id listed twice keeps its first entry",
         {conn("a", 1, 1)},
         {conn("a", 5, 1), conn("b", 0, 0), conn("a", 900, 900)},
         list({"a", "b"}),
         {ConnectionRate{4, 0}, std::nullopt}},
        {"the core changed its order: rows follow it",
         {conn("a", 1, 1), conn("b", 1, 1), conn("c", 1, 1)},
         {conn("c", 2, 1), conn("a", 1, 1), conn("x", 0, 0), conn("b", 1, 3)},
         list({"c", "a", "x", "b"}),
         {ConnectionRate{1, 0}, ConnectionRate{0, 0}, std::nullopt, ConnectionRate{0, 2}}},
    };
    // Each case gets a fresh model and tester, so no counters carry over from an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionsModel model;
        // Fatal mode aborts on the first inconsistency the tester sees in the model's signals or
        // indexes during either apply.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply(poll(c.first));
        // After the first poll no connection has a previous total, so every rate must be empty.
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_FALSE(model.rateAt(row).has_value()) << "first poll, row " << row;
        model.apply(poll(c.second));
        EXPECT_EQ(ids(model), c.order);
        // ASSERT stops the case before c.rates[row] can be read past its end when the row counts
        // differ.
        ASSERT_EQ(model.rowCount(), c.rates.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            // In the first case, a goes from 100 down and 10 up to 350 and 15, giving 250 and 5.
            // In the "went down" case, 500 to 100 shows 0 down, while 500 to 700 shows 200 up.
            EXPECT_EQ(model.rateAt(row), c.rates[row]) << "row " << row;
            // Checks that rowOf maps every shown id back to its row, also after duplicate ids and
            // reorders.
            EXPECT_EQ(model.rowOf(model.at(row).id), row);
        }
    }
}

// A poll that removes one row and inserts three runs must arrive as row removals and insertions,
// with no reset or layout change. That way the persistent index on c follows it from row 2 to row
// 4.
TEST(ConnectionsModel, StayingRowsKeepTheirIndexesWithoutAReset) {
    ConnectionsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.apply(poll({conn("a", 1, 1), conn("b", 1, 1), conn("c", 1, 1), conn("d", 1, 1)}));
    const QPersistentModelIndex selected(model.index(2)); // "c"
    // The spies are attached after the first poll, so only the second poll's signals are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // "a" goes, two connections arrive before "c", one at the end.
    model.apply(poll({conn("n1", 0, 0), conn("b", 1, 1), conn("n2", 0, 0), conn("n3", 0, 0), conn("c", 7, 1),
                      conn("d", 1, 1), conn("n4", 0, 0)}));
    EXPECT_EQ(ids(model), list({"n1", "b", "n2", "n3", "c", "d", "n4"}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    // Only a leaves, so there is one removal signal.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 3); // one run each: n1, n2+n3, n4
    ASSERT_TRUE(selected.isValid());
    // c ends at row 4 because n1, b, n2 and n3 now come before it.
    EXPECT_EQ(selected.row(), 4);
    // c's download went from 1 to 7, a rate of 6; its upload stayed at 1.
    EXPECT_EQ(model.rateAt(selected.row()), (ConnectionRate{6, 0}));

    // Its connection gone, the index goes with it.
    model.apply(poll({conn("b", 1, 1)}));
    EXPECT_FALSE(selected.isValid());
}

// Reversing three rows must move each persistent index with its connection. b stays in the middle,
// so the check is that the index still resolves to b.
TEST(ConnectionsModel, ReorderedPollMovesPersistentIndexesWithTheirConnections) {
    ConnectionsModel model;
    model.apply(poll({conn("a", 1, 1), conn("b", 1, 1), conn("c", 1, 1)}));
    const QPersistentModelIndex b(model.index(1));
    model.apply(poll({conn("c", 1, 1), conn("b", 1, 1), conn("a", 1, 1)}));
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(model.at(b.row()).id, QStringLiteral("b"));
    EXPECT_EQ(ids(model), list({"c", "b", "a"}));
}

// forgetCounters drops the previous totals, so the next poll shows no rate even for a known id.
// The poll after it measures from the new base: 9000000 to 9001000 gives 1000. clear also empties
// the rows and the snapshot flag.
TEST(ConnectionsModel, AfterAPauseThePollShowsNoRateAndClearForgetsTheList) {
    ConnectionsModel model;
    model.apply(poll({conn("a", 0, 0)}));
    model.forgetCounters();
    model.apply(poll({conn("a", 9000000, 0)}));
    EXPECT_FALSE(model.rateAt(0).has_value());
    model.apply(poll({conn("a", 9001000, 0)}));
    EXPECT_EQ(model.rateAt(0), (ConnectionRate{1000, 0}));

    model.clear();
    EXPECT_FALSE(model.hasSnapshot());
    EXPECT_EQ(model.rowCount(), 0);
    model.apply(poll({conn("a", 9002000, 0)}));
    EXPECT_TRUE(model.hasSnapshot());
    // After clear the old total of 9001000 is no longer used, so 9002000 yields no rate rather
    // than 1000.
    EXPECT_FALSE(model.rateAt(0).has_value());
}

// The display text is the target. The subtitle is the chain in reverse order joined by " / ", then
// the rule. The trailing lines are the totals and, when nonzero, the speed.
TEST(ConnectionsModel, RowTextsShowChainFromRuleTargetAndSpeedOnlyWhenMoving) {
    ConnectionsModel model;
    model.apply(poll({conn("a", 1024, 0, {"HK 01", "Proxy"}, "DOMAIN-SUFFIX(example.com)", "example.com:443"),
                      conn("b", 0, 0, {"DIRECT"}, "", "10.0.0.1:80")}));
    model.apply(
        poll({conn("a", 4096, 2048, {"HK 01", "Proxy"}, "DOMAIN-SUFFIX(example.com)", "example.com:443"),
              conn("b", 0, 0, {"DIRECT"}, "", "10.0.0.1:80")}));
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("example.com:443"));
    EXPECT_EQ(model.index(0).data(SubtitleRole).toString(),
              QStringLiteral("Proxy / HK 01  ·  DOMAIN-SUFFIX(example.com)"));
    // Totals of 4096 and 2048 print as 4 KB and 2 KB. The speed line comes from 4096 - 1024 =
    // 3072, shown as 3 KB/s, and 2048 - 0, shown as 2 KB/s.
    EXPECT_EQ(model.index(0).data(TrailingRole).toStringList(),
              (QStringList{QStringLiteral("↓ 4 KB  ↑ 2 KB"), QStringLiteral("↓ 3 KB/s  ↑ 2 KB/s")}));
    // No rule: no separator; a rate of zero both ways is not shown.
    EXPECT_EQ(model.index(1).data(SubtitleRole).toString(), QStringLiteral("DIRECT"));
    EXPECT_EQ(model.index(1).data(TrailingRole).toStringList(),
              (QStringList{QStringLiteral("↓ 0 B  ↑ 0 B")}));
}

// The filter matches a query case-insensitively against the target, the rule, or the chain in
// listed order joined by "/" (unlike the reversed subtitle). Its rows follow each apply on the
// source model.
TEST(ConnectionsFilter, MatchesTargetChainsOrRuleAndFollowsPolls) {
    ConnectionsModel model;
    ConnectionsFilter filtered(&model);
    QAbstractItemModelTester tester(&filtered, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.apply(poll({conn("a", 0, 0, {"🇭🇰 HK 01", "Proxy"}, "Match", "api.example.com:443"),
                      conn("b", 0, 0, {"DIRECT"}, "GEOIP(CN)", "10.1.2.3:80"),
                      conn("c", 0, 0, {"JP 02", "Streaming"}, "DOMAIN-KEYWORD(video)", "cdn.test:443")}));
    struct Case {
        QString query;
        QStringList rows;
    } cases[] = {
        {QString(), list({"a", "b", "c"})},
        {QStringLiteral("hk 01"), list({"a"})},          // a node of the chain
        {QStringLiteral("hk 01/proxy"), list({"a"})},    // the chain joined with "/"
        {QStringLiteral("geoip"), list({"b"})},          // the rule type
        {QStringLiteral("domain-keyword"), list({"c"})}, // ... lower-cased
        {QStringLiteral(".test:443"), list({"c"})},      // the target
        {QStringLiteral("nothing"), {}},
    };
    for (const Case& c : cases) {
        // setQuery changes the filtered rows at once, without waiting for a poll.
        filtered.setQuery(c.query);
        QStringList shown;
        for (int row = 0; row < filtered.rowCount(); ++row)
            shown << model.at(filtered.mapToSource(filtered.index(row, 0)).row()).id;
        EXPECT_EQ(shown, c.rows) << c.query.toStdString();
    }
    // A new matching connection appears in the filtered rows at the next poll.
    filtered.setQuery(QStringLiteral("proxy"));
    // This poll drops b and c and adds d, whose chain also contains Proxy, so a and d both match.
    model.apply(poll({conn("a", 0, 0, {"🇭🇰 HK 01", "Proxy"}, "Match", "api.example.com:443"),
                      conn("d", 0, 0, {"US 03", "Proxy"}, "Match", "x.example:443")}));
    EXPECT_EQ(filtered.rowCount(), 2);
}

// The filter's rows by each key both ways: equal keys keep the core's order, connections without a
// readable start go last either way, and a poll re-sorts by its new values.
TEST(ConnectionsFilter, SortsByEachKeyBothWaysAndAgainAtEachPoll) {
    ConnectionsModel model;
    ConnectionsFilter sorted(&model);
    QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // first builds the opening poll with b's download as a parameter. In UTC, b starts half a
    // second before a, and d's start, written with a +02:00 offset, is just over a second after
    // a's. c's start cannot be read.
    const auto first = [](qint64 bDown) {
        return poll({started(conn("a", 300, 10), "2026-06-01T12:00:02Z"),
                     started(conn("b", bDown, 30), "2026-06-01T12:00:01.5+00:00"),
                     started(conn("c", 300, 20), "not a time"),
                     started(conn("d", 100, 30), "2026-06-01T14:00:03.123456789+02:00")});
    };
    // b's download is 200 in both polls, so its download rate is 0.
    model.apply(first(200));
    // Rates: a +50 down, b +10 up, c none, d +60 both ways.
    model.apply(poll({started(conn("a", 350, 10), "2026-06-01T12:00:02Z"),
                      started(conn("b", 200, 40), "2026-06-01T12:00:01.5+00:00"),
                      started(conn("c", 300, 20), "not a time"),
                      started(conn("d", 130, 60), "2026-06-01T14:00:03.123456789+02:00")}));
    // Reads the sorted rows back as source ids through mapToSource.
    const auto shown = [&] {
        QStringList rows;
        for (int row = 0; row < sorted.rowCount(); ++row)
            rows << model.at(sorted.mapToSource(sorted.index(row, 0)).row()).id;
        return rows;
    };
    struct Case {
        ConnectionSort key;
        bool descending;
        QStringList rows;
    } cases[] = {
        {ConnectionSort::core, true, list({"a", "b", "c", "d"})},
        {ConnectionSort::start, true, list({"d", "a", "b", "c"})},
        {ConnectionSort::start, false, list({"b", "a", "d", "c"})},
        {ConnectionSort::download, true, list({"a", "c", "b", "d"})},
        {ConnectionSort::download, false, list({"d", "b", "c", "a"})},
        {ConnectionSort::upload, true, list({"d", "b", "c", "a"})},
        {ConnectionSort::upload, false, list({"a", "c", "b", "d"})},
        {ConnectionSort::speed, true, list({"d", "a", "b", "c"})},
        {ConnectionSort::speed, false, list({"c", "b", "a", "d"})},
        {ConnectionSort::core, false, list({"a", "b", "c", "d"})},
    };
    for (const Case& c : cases) {
        // The key is printed as its integer value, so a failing case names its key and direction.
        SCOPED_TRACE(testing::Message() << int(c.key) << (c.descending ? " descending" : " ascending"));
        // setOrder re-sorts at once. The core key keeps the snapshot's order in both directions,
        // as the first and last cases expect.
        sorted.setOrder(c.key, c.descending);
        EXPECT_EQ(shown(), c.rows);
    }

    // By download, largest first, "b" selected: it grows past all others at the next poll and moves
    // up, its persistent index with it; a new connection takes its place by its value.
    sorted.setOrder(ConnectionSort::download, true);
    // Under download descending, row 2 is b: a has 350, c 300, b 200, d 130.
    const QPersistentModelIndex selected(sorted.index(2, 0));
    ASSERT_EQ(model.at(sorted.mapToSource(selected).row()).id, QStringLiteral("b"));
    model.apply(
        poll({started(conn("a", 350, 10), "2026-06-01T12:00:02Z"),
              started(conn("b", 9000, 40), "2026-06-01T12:00:01.5+00:00"),
              started(conn("c", 300, 20), "not a time"), started(conn("e", 320, 0), "2026-06-01T12:00:09Z"),
              started(conn("d", 130, 60), "2026-06-01T14:00:03.123456789+02:00")}));
    // b's 9000 puts it first. e is new with 320 and takes its place between a's 350 and c's 300.
    EXPECT_EQ(shown(), list({"b", "a", "e", "c", "d"}));
    ASSERT_TRUE(selected.isValid());
    EXPECT_EQ(selected.row(), 0);
}

// Age runs from each parsed start to the moment given to setNow, so each case polls again after
// setNow. a starts a nanosecond before a whole second. One second later it shows 0 s and 59
// seconds later 58 s, because parts of a second are dropped. Beyond a minute, only the two largest
// units appear: 2 h 5 min 58 s reads 2 h 5 min, and exactly 3 h reads 3 h.
TEST(ConnectionsModel, AgeIsCountedFromTheStartToThePollsMoment) {
    ConnectionsModel model;
    model.apply(poll({started(conn("a", 0, 0), "2026-06-01T12:00:00.999999999+00:00"),
                      started(conn("b", 0, 0), "2026-06-01T20:00:01+08:00"), started(conn("c", 0, 0), ""),
                      started(conn("d", 0, 0), "12")}));
    // No moment yet: no age.
    EXPECT_EQ(model.ageAt(0), QString());
    struct Case {
        const char* now;
        QString a;
    } cases[] = {
        {"2026-06-01T12:00:01Z", QStringLiteral("0 s")},
        {"2026-06-01T12:00:59Z", QStringLiteral("58 s")},
        {"2026-06-01T12:03:30Z", QStringLiteral("3 min")},
        {"2026-06-01T14:05:59Z", QStringLiteral("2 h 5 min")},
        {"2026-06-01T15:00:01Z", QStringLiteral("3 h")},
        {"2026-06-03T13:10:00Z", QStringLiteral("2 d 1 h")},
        {"2026-06-01T11:00:00Z", QStringLiteral("0 s")}, // a start ahead of this clock: just opened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        // Qt::ISODate reads the trailing Z as UTC, so each now is an absolute moment.
        model.setNow(QDateTime::fromString(QString::fromUtf8(c.now), Qt::ISODate));
        model.apply(poll({started(conn("a", 0, 0), "2026-06-01T12:00:00.999999999+00:00"),
                          started(conn("b", 0, 0), "2026-06-01T20:00:01+08:00"), started(conn("c", 0, 0), ""),
                          started(conn("d", 0, 0), "12")}));
        EXPECT_EQ(model.ageAt(0), c.a);
        EXPECT_EQ(model.ageAt(1), model.ageAt(0)) << "the same moment with another offset";
        // The first trailing line begins with the age, then the separator, then the totals.
        EXPECT_TRUE(model.index(0)
                        .data(TrailingRole)
                        .toStringList()
                        .value(0)
                        .startsWith(c.a + QStringLiteral("  ·  ↓")));
        // Without a readable start: no age, the totals alone.
        for (int row : {2, 3}) {
            EXPECT_EQ(model.ageAt(row), QString());
            EXPECT_EQ(model.index(row).data(TrailingRole).toStringList().value(0),
                      QStringLiteral("↓ 0 B  ↑ 0 B"));
        }
    }
    // In Chinese.
    model.setStrings(AppStrings::zh());
    model.setNow(QDateTime::fromString(QStringLiteral("2026-06-01T14:05:59Z"), Qt::ISODate));
    model.apply(poll({started(conn("a", 0, 0), "2026-06-01T12:00:00.999999999+00:00")}));
    EXPECT_EQ(model.ageAt(0), QStringLiteral("2 小时 5 分钟"));
    // formatAge also takes a plain count of seconds. Exactly three days has no hours part, and a
    // negative count shows as 0 s.
    EXPECT_EQ(formatAge(59, AppStrings::zh()), QStringLiteral("59 秒"));
    EXPECT_EQ(formatAge(3 * 86400, AppStrings::zh()), QStringLiteral("3 天"));
    EXPECT_EQ(formatAge(-5, AppStrings::en()), QStringLiteral("0 s"));
}

// The subtitle joins chain, rule, process and inbound with the dot separator and skips each empty
// part. The chain is never empty here, because conn defaults it to DIRECT.
TEST(ConnectionsModel, SubtitleNamesProcessAndInboundOnlyWhenGiven) {
    ConnectionsModel model;
    model.apply(
        poll({started(conn("a", 0, 0, {"HK 01", "Proxy"}, "Match"), "", "chrome.exe", "DEFAULT-MIXED"),
              started(conn("b", 0, 0, {"DIRECT"}, ""), "", "", "DEFAULT-TUN"),
              started(conn("c", 0, 0, {"DIRECT"}, "GEOIP(CN)"), "", "curl", ""),
              started(conn("d", 0, 0, {"DIRECT"}, ""), "", "", "")}));
    EXPECT_EQ(model.index(0).data(SubtitleRole).toString(),
              QStringLiteral("Proxy / HK 01  ·  Match  ·  chrome.exe  ·  DEFAULT-MIXED"));
    EXPECT_EQ(model.index(1).data(SubtitleRole).toString(), QStringLiteral("DIRECT  ·  DEFAULT-TUN"));
    EXPECT_EQ(model.index(2).data(SubtitleRole).toString(), QStringLiteral("DIRECT  ·  GEOIP(CN)  ·  curl"));
    EXPECT_EQ(model.index(3).data(SubtitleRole).toString(), QStringLiteral("DIRECT"));
}

} // namespace
