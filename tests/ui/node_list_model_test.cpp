#include <QAbstractItemModelTester>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_row_delegate.h"

namespace {

QStringList names(int count, const QString& prefix = QStringLiteral("node-")) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << prefix + QString::number(i);
    return list;
}

// The rows after the automatic one, as names.
QStringList shownNodes(const NodeListModel& model) {
    QStringList shown;
    for (int row = model.hasAutoRow() ? 1 : 0; row < model.rowCount(); ++row)
        shown << model.index(row).data(NameRole).toString();
    return shown;
}

QStringList expected(const QStringList& nodes, const QString& filter) {
    QStringList shown;
    for (const QString& name : nodes)
        if (name.toLower().contains(filter))
            shown << name;
    return shown;
}

TEST(NodeListModel, FilterKeepsTheAutomaticRowAndMatchesLowerCasedNames) {
    NodeListModel model(true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QStringList nodes{QStringLiteral("HK 01"), QStringLiteral("Tokyo"), QStringLiteral("us-hk relay"),
                            QStringLiteral("Ünïcode hK")};
    model.setNodes(nodes);
    model.setState(std::nullopt, true, {}, QStringLiteral("Auto (recommended)"));
    struct Case {
        QString filter;
        QStringList rows;
    } cases[] = {
        {QString(), nodes},
        {QStringLiteral("hk"), {nodes[0], nodes[2], nodes[3]}},
        {QStringLiteral("ünï"), {nodes[3]}},
        {QStringLiteral("zz"), {}},
        {QStringLiteral("o"), {nodes[1], nodes[3]}},
    };
    for (const Case& c : cases) {
        model.setFilter(c.filter);
        EXPECT_EQ(shownNodes(model), c.rows) << c.filter.toStdString();
        ASSERT_GE(model.rowCount(), 1);
        EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Auto (recommended)"));
        EXPECT_TRUE(model.index(0).data(NameRole).toString().isEmpty());
        EXPECT_FALSE(model.index(0).data(TestableRole).toBool());
    }
}

TEST(NodeListModel, SelectionFollowsTheChosenNodeOrTheAutomaticChoice) {
    NodeListModel model(true);
    model.setNodes({QStringLiteral("a"), QStringLiteral("b")});
    model.setState(std::nullopt, true, {{QStringLiteral("b"), 120}});
    EXPECT_TRUE(model.index(0).data(SelectedRole).toBool());
    EXPECT_FALSE(model.index(1).data(SelectedRole).toBool());
    EXPECT_FALSE(model.index(1).data(DelayRole).isValid());
    EXPECT_EQ(model.index(2).data(DelayRole).toInt(), 120);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setState(QStringLiteral("b"), true, {});
    EXPECT_FALSE(model.index(0).data(SelectedRole).toBool());
    EXPECT_FALSE(model.index(1).data(SelectedRole).toBool());
    EXPECT_TRUE(model.index(2).data(SelectedRole).toBool());
    EXPECT_FALSE(model.index(2).data(DelayRole).isValid());
    EXPECT_EQ(changed.size(), 1);

    // A group's members: no automatic row; "nothing current" selects no row.
    NodeListModel members(false);
    members.setNodes({QStringLiteral("a"), QStringLiteral("b")});
    members.setState(std::nullopt, false, {});
    EXPECT_EQ(members.rowCount(), 2);
    EXPECT_FALSE(members.index(0).data(SelectedRole).toBool());
    EXPECT_FALSE(members.index(0).data(ChoosableRole).toBool());
    EXPECT_TRUE(members.index(0).data(TestableRole).toBool());
}

// Every sequence of filters and node lists ends in the rows a plain filter gives, with signals the
// model tester accepts (it checks each removal and insertion against the rows before and after).
TEST(NodeListModel, RowsStayConsistentThroughFilterAndNodeChanges) {
    NodeListModel model(true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList nodes = names(300);
    model.setNodes(nodes);
    const QString filters[] = {QStringLiteral("1"),
                               QStringLiteral("12"),
                               QStringLiteral("1"),
                               QStringLiteral("node-29"),
                               QString(),
                               QStringLiteral("node-2"),
                               QStringLiteral("7"),
                               QStringLiteral("x"),
                               QString()};
    for (const QString& filter : filters) {
        model.setFilter(filter);
        ASSERT_EQ(shownNodes(model), expected(nodes, filter)) << filter.toStdString();
    }
    model.setFilter(QStringLiteral("1"));
    QList<QStringList> lists;
    lists << names(301);                                            // one more at the end
    lists << (QStringList{QStringLiteral("first-1")} + names(301)); // one more at the start
    lists << names(40, QStringLiteral("other-1"));                  // all new
    lists << QStringList();                                         // none
    lists << names(300);
    for (const QStringList& next : lists) {
        nodes = next;
        model.setNodes(nodes);
        ASSERT_EQ(shownNodes(model), expected(nodes, QStringLiteral("1")));
    }
}

// A refresh that changes readings, or nodes around the rows on screen, keeps the current row and
// the scroll position; only the rows that differ are removed or inserted.
TEST(NodeListModel, RefreshKeepsCurrentRowAndScrollPosition) {
    NodeListModel model(true);
    QListView view;
    view.setUniformItemSizes(true);
    view.resize(300, 200);
    view.setModel(&model);
    model.setNodes(names(1000));
    view.show();
    view.setCurrentIndex(model.index(500));
    view.scrollTo(model.index(500), QAbstractItemView::PositionAtTop);
    const int scroll = view.verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setState(QStringLiteral("node-3"), true, {{QStringLiteral("node-499"), 80}});
    model.setNodes(names(1000)); // an equal copy
    EXPECT_EQ(removed.size() + inserted.size() + reset.size(), 0);
    EXPECT_EQ(view.currentIndex().row(), 500);
    EXPECT_EQ(view.verticalScrollBar()->value(), scroll);

    // Nodes added behind the view's rows: one insertion, nothing moves.
    model.setNodes(names(1010));
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.constFirst().at(1).toInt(), 1001);
    EXPECT_EQ(view.currentIndex().data(NameRole).toString(), QStringLiteral("node-499"));
    EXPECT_EQ(view.verticalScrollBar()->value(), scroll);
}

TEST(NodeListModel, SortOrdersTheNodeRowsBehindTheAutomaticOne) {
    NodeListModel model(true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSortLocale(QLocale(QLocale::English));
    const QString n10 = QStringLiteral("node-10"), tokyo = QStringLiteral("Tokyo"),
                  n2 = QStringLiteral("node-2"), alpha = QStringLiteral("alpha"),
                  n1 = QStringLiteral("node-1"), beta = QStringLiteral("Beta");
    model.setNodes({n10, tokyo, n2, alpha, n1, beta});
    // node-2 and Beta have no reading; node-10 and alpha share one.
    model.setState(std::nullopt, true, {{n10, 80}, {tokyo, 40}, {alpha, 80}, {n1, 300}});
    struct Case {
        NodeSort sort;
        QString filter;
        QStringList rows;
    } cases[] = {
        {NodeSort::order, {}, {n10, tokyo, n2, alpha, n1, beta}},
        // Digits by their value, case aside.
        {NodeSort::name, {}, {alpha, beta, n1, n2, n10, tokyo}},
        // Fastest first; a tie and the nodes without a reading keep the subscription's order.
        {NodeSort::delay, {}, {tokyo, n10, alpha, n1, n2, beta}},
        {NodeSort::delay, QStringLiteral("node"), {n10, n1, n2}},
        {NodeSort::name, QStringLiteral("node"), {n1, n2, n10}},
        {NodeSort::order, QStringLiteral("node"), {n10, n2, n1}},
        {NodeSort::name, QStringLiteral("a"), {alpha, beta}},
        {NodeSort::order, {}, {n10, tokyo, n2, alpha, n1, beta}},
    };
    for (const Case& c : cases) {
        model.setSort(c.sort);
        model.setFilter(c.filter);
        EXPECT_EQ(shownNodes(model), c.rows)
            << nodeSortName(c.sort).toStdString() << " " << c.filter.toStdString();
        EXPECT_EQ(model.shownNodes(), c.rows);
        EXPECT_TRUE(model.index(0).data(NameRole).toString().isEmpty()) << "the automatic row stays first";
    }

    // New nodes arrive while sorted: they take their places.
    model.setSort(NodeSort::name);
    model.setNodes({n10, tokyo, QStringLiteral("node-3"), n2});
    EXPECT_EQ(shownNodes(model), (QStringList{n2, QStringLiteral("node-3"), n10, tokyo}));
}

// Names are ordered by the rules of the language the page is in: Chinese by pinyin.
TEST(NodeListModel, NamesSortByTheLanguagesRules) {
    NodeListModel model(false);
    const QString hongKong = QStringLiteral("香港 01"), tokyo = QStringLiteral("东京 02"),
                  beijing = QStringLiteral("北京 03");
    model.setNodes({hongKong, tokyo, beijing});
    model.setSort(NodeSort::name);
    model.setSortLocale(QLocale(QStringLiteral("zh")));
    EXPECT_EQ(shownNodes(model), (QStringList{beijing, tokyo, hongKong})); // bei, dong, xiang
}

// A new order, or a reading that moves a node while sorted by delay, is one layout change: the
// view's current row and selection stay on their nodes, and no row is removed or inserted.
TEST(NodeListModel, ANewOrderKeepsTheCurrentRowAndSelectionOnTheirNodes) {
    NodeListModel model(true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QListView view;
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    view.resize(300, 200);
    view.setModel(&model);
    model.setSortLocale(QLocale(QLocale::English));
    const QStringList nodes = names(200);
    model.setNodes(nodes);
    QMap<QString, int> delays;
    for (int i = 0; i < 200; ++i)
        delays.insert(nodes[i], 1000 - i); // the later, the faster
    model.setState(std::nullopt, true, delays);
    view.show();
    const auto rowOf = [&](const QString& name) {
        for (int row = 1; row < model.rowCount(); ++row)
            if (model.index(row).data(NameRole).toString() == name)
                return model.index(row);
        return QModelIndex();
    };
    view.setCurrentIndex(rowOf(QStringLiteral("node-150")));
    view.selectionModel()->select(rowOf(QStringLiteral("node-20")), QItemSelectionModel::Select);
    const auto selectedNames = [&] {
        QStringList selected;
        for (const QModelIndex& index : view.selectionModel()->selectedIndexes())
            selected << index.data(NameRole).toString();
        selected.sort();
        return selected;
    };
    const QStringList selected = selectedNames();
    ASSERT_EQ(selected, (QStringList{QStringLiteral("node-150"), QStringLiteral("node-20")}));

    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    for (NodeSort sort : {NodeSort::name, NodeSort::delay, NodeSort::order, NodeSort::delay}) {
        model.setSort(sort);
        EXPECT_EQ(view.currentIndex().data(NameRole).toString(), QStringLiteral("node-150"));
        EXPECT_EQ(selectedNames(), selected);
    }
    EXPECT_EQ(layouts.size(), 4);
    EXPECT_EQ(view.currentIndex().row(), 1 + 49); // node-199 ... node-150

    // A refresh with the same readings moves nothing; a new reading for node-150 moves it to the top.
    model.setState(std::nullopt, true, delays);
    EXPECT_EQ(layouts.size(), 4);
    delays.insert(QStringLiteral("node-150"), 1);
    delays.remove(QStringLiteral("node-20")); // its reading is cleared: it goes last
    model.setState(std::nullopt, true, delays);
    EXPECT_EQ(layouts.size(), 5);
    EXPECT_EQ(view.currentIndex().row(), 1);
    EXPECT_EQ(view.currentIndex().data(NameRole).toString(), QStringLiteral("node-150"));
    EXPECT_EQ(model.index(model.rowCount() - 1).data(NameRole).toString(), QStringLiteral("node-20"));
    EXPECT_EQ(selectedNames(), selected);
    EXPECT_EQ(removed.size() + inserted.size() + reset.size(), 0);
}

} // namespace
