#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <limits>

#include "ui/connections/connections_model.h"
#include "ui/widgets/info_row_delegate.h"

namespace {

// Test texts as plain literals (the build refuses implicit conversions from char strings).
QStringList list(std::initializer_list<const char*> items) {
    QStringList texts;
    for (const char* item : items)
        texts << QString::fromUtf8(item);
    return texts;
}

ConnectionInfo conn(const char* id, qint64 down, qint64 up, std::initializer_list<const char*> chains = {},
                    const char* rule = "", const char* target = "") {
    ConnectionInfo info;
    info.id = QString::fromUtf8(id);
    info.download = down;
    info.upload = up;
    info.chains = chains.size() == 0 ? QStringList{QStringLiteral("DIRECT")} : list(chains);
    info.rule = QString::fromUtf8(rule);
    info.target = *target ? QString::fromUtf8(target) : info.id + QStringLiteral(".example:443");
    return info;
}

ConnectionsSnapshot poll(QList<ConnectionInfo> connections) {
    ConnectionsSnapshot snapshot;
    snapshot.connections = std::move(connections);
    return snapshot;
}

QStringList ids(const ConnectionsModel& model) {
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.at(row).id;
    return shown;
}

using Rate = std::optional<ConnectionRate>;

// Each case: a first poll, a second poll, then the ids in order and each row's rate after the second.
TEST(ConnectionsModel, AppliesPollsAsDiffsKeyedById) {
    constexpr qint64 big = std::numeric_limits<qint64>::max();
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply(poll(c.first));
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_FALSE(model.rateAt(row).has_value()) << "first poll, row " << row;
        model.apply(poll(c.second));
        EXPECT_EQ(ids(model), c.order);
        ASSERT_EQ(model.rowCount(), c.rates.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.rateAt(row), c.rates[row]) << "row " << row;
            EXPECT_EQ(model.rowOf(model.at(row).id), row);
        }
    }
}

TEST(ConnectionsModel, StayingRowsKeepTheirIndexesWithoutAReset) {
    ConnectionsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.apply(poll({conn("a", 1, 1), conn("b", 1, 1), conn("c", 1, 1), conn("d", 1, 1)}));
    const QPersistentModelIndex selected(model.index(2)); // "c"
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
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 3); // one run each: n1, n2+n3, n4
    ASSERT_TRUE(selected.isValid());
    EXPECT_EQ(selected.row(), 4);
    EXPECT_EQ(model.rateAt(selected.row()), (ConnectionRate{6, 0}));

    // Its connection gone, the index goes with it.
    model.apply(poll({conn("b", 1, 1)}));
    EXPECT_FALSE(selected.isValid());
}

TEST(ConnectionsModel, ReorderedPollMovesPersistentIndexesWithTheirConnections) {
    ConnectionsModel model;
    model.apply(poll({conn("a", 1, 1), conn("b", 1, 1), conn("c", 1, 1)}));
    const QPersistentModelIndex b(model.index(1));
    model.apply(poll({conn("c", 1, 1), conn("b", 1, 1), conn("a", 1, 1)}));
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(model.at(b.row()).id, QStringLiteral("b"));
    EXPECT_EQ(ids(model), list({"c", "b", "a"}));
}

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
    EXPECT_FALSE(model.rateAt(0).has_value());
}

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
    EXPECT_EQ(model.index(0).data(TrailingRole).toStringList(),
              (QStringList{QStringLiteral("↓ 4 KB  ↑ 2 KB"), QStringLiteral("↓ 3 KB/s  ↑ 2 KB/s")}));
    // No rule: no separator; a rate of zero both ways is not shown.
    EXPECT_EQ(model.index(1).data(SubtitleRole).toString(), QStringLiteral("DIRECT"));
    EXPECT_EQ(model.index(1).data(TrailingRole).toStringList(),
              (QStringList{QStringLiteral("↓ 0 B  ↑ 0 B")}));
}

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
        filtered.setQuery(c.query);
        QStringList shown;
        for (int row = 0; row < filtered.rowCount(); ++row)
            shown << model.at(filtered.mapToSource(filtered.index(row, 0)).row()).id;
        EXPECT_EQ(shown, c.rows) << c.query.toStdString();
    }
    // A new matching connection appears in the filtered rows at the next poll.
    filtered.setQuery(QStringLiteral("proxy"));
    model.apply(poll({conn("a", 0, 0, {"🇭🇰 HK 01", "Proxy"}, "Match", "api.example.com:443"),
                      conn("d", 0, 0, {"US 03", "Proxy"}, "Match", "x.example:443")}));
    EXPECT_EQ(filtered.rowCount(), 2);
}

} // namespace
