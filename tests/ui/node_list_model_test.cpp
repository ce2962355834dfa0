#include <QAbstractItemModelTester>
#include <QListView>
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

} // namespace
