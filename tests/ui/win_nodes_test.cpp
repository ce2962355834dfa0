/*
 * Builds the nodes page over a controller that is not connected, putting the node names straight
 * into its state, then drives the page by mouse, keyboard and filter text. Each test checks the
 * model rows, the title, the stored settings and the info bars. In the list model row 0 is always
 * the automatic choice and nodes start at row 1. The delay action is tested alone against a fake
 * coroutine held back by a signal. The last test checks that the shell's two node pages come from
 * the page registry.
 */
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "page_fixture.h"
#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/nodes/win_groups.h"
#include "ui/nodes/win_nodes.h"
#include "ui/page/screen_registry.h"
#include "ui/shell/win_shell.h"
#include "ui/widgets/empty_hint.h"

using test_support::runTask;

namespace {

// The page is a child of the fixture's window, so the window's teardown deletes it unless a test
// deletes it first.
struct WinNodesTest : PageFixture {
    WinNodes* page = nullptr;

    // The nodes are set before the page is constructed, so its first read already shows them; call
    // this once per test, since it gives the window a new layout.
    void build(const QStringList& nodes) {
        probe(controller).nodes() = nodes;
        auto* layout = new QVBoxLayout(&window);
        page = new WinNodes(*controller, &window);
        layout->addWidget(page);
        showWindow();
    }
    // Starts at row 1 to skip the automatic row, and returns an invalid index when the name is
    // filtered out or absent.
    QModelIndex rowOf(const QString& name) const {
        for (int row = 1; row < page->model()->rowCount(); ++row)
            if (page->model()->nameAt(row) == name)
                return page->model()->index(row);
        return {};
    }
    void clickRow(const QModelIndex& index) {
        // Scrolls first so that visualRect gives a point inside the viewport; a far row such as
        // 700 of 2000 would otherwise be off screen and the click would miss it.
        page->list()->scrollTo(index);
        QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {},
                          page->list()->visualRect(index).center());
    }
};

TEST_F(WinNodesTest, EmptyProfileShowsTheHint) {
    build({});
    EXPECT_EQ(page->title()->text(), QStringLiteral("Proxies (0)"));
    EXPECT_TRUE(page->emptyHint()->isVisible());
    EXPECT_EQ(page->emptyHint()->text(),
              QStringLiteral("No nodes yet. Connect once to fetch the subscription."));
    EXPECT_FALSE(page->list()->isVisible());

    // A subscription arrives: the list replaces the hint.
    probe(controller).nodes() = {QStringLiteral("a")};
    // Changes made through probe reach the page only when the listeners are notified; without this
    // call the hint would stay.
    controller->notifyListeners();
    EXPECT_TRUE(page->list()->isVisible());
    EXPECT_EQ(page->title()->text(), QStringLiteral("Proxies (1)"));
}

TEST_F(WinNodesTest, FilterIgnoresCaseAndSurroundingBlanksAndKeepsTheTotalInTheTitle) {
    build({QStringLiteral("hk-01"), QStringLiteral("Tokyo 02"), QStringLiteral("US via HK"),
           QStringLiteral("sg")});
    struct Case {
        QString typed;
        QStringList rows;
    } cases[] = {
        {QStringLiteral("  HK  "), {QStringLiteral("hk-01"), QStringLiteral("US via HK")}},
        // The ideographic space an input method types, and a tab.
        {QStringLiteral("\u3000hK\t"), {QStringLiteral("hk-01"), QStringLiteral("US via HK")}},
        {QStringLiteral("tokyo 0"), {QStringLiteral("Tokyo 02")}},
        {QStringLiteral("nothing"), {}},
        {QStringLiteral("   "),
         {QStringLiteral("hk-01"), QStringLiteral("Tokyo 02"), QStringLiteral("US via HK"),
          QStringLiteral("sg")}},
    };
    // The title keeps the full count of 4 in every case, and row 0 stays the automatic row even
    // when no node matches, as with "nothing", where rowCount is 1.
    for (const Case& c : cases) {
        page->filterEdit()->setText(c.typed);
        QStringList rows;
        for (int row = 1; row < page->model()->rowCount(); ++row)
            rows << page->model()->nameAt(row);
        EXPECT_EQ(rows, c.rows) << c.typed.toStdString();
        EXPECT_EQ(page->model()->index(0).data().toString(), QStringLiteral("Auto (recommended)"));
        EXPECT_EQ(page->title()->text(), QStringLiteral("Proxies (4)"));
    }
}

TEST_F(WinNodesTest, ChoosingANodeAndTheAutomaticChoice) {
    build({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    NodeListModel* model = page->model();
    // No node is chosen in the settings yet, so the automatic row starts out selected.
    EXPECT_TRUE(model->index(0).data(SelectedRole).toBool());

    clickRow(rowOf(QStringLiteral("b")));
    // Choosing updates the settings asynchronously, hence the wait rather than an immediate check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->settings().node == QStringLiteral("b"); }, 2000));
    EXPECT_FALSE(model->index(0).data(SelectedRole).toBool());
    EXPECT_TRUE(rowOf(QStringLiteral("b")).data(SelectedRole).toBool());
    // The choice is also recorded under the main group's name.
    EXPECT_EQ(controller->settings().groupSelections.value(controller->mainGroup()), QStringLiteral("b"));

    // The keyboard chooses the current row.
    page->list()->setFocus();
    page->list()->setCurrentIndex(model->index(0));
    QTest::keyClick(page->list(), Qt::Key_Space);
    // Choosing the automatic row clears the chosen node to an empty optional.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->settings().node.has_value(); }, 2000));
    EXPECT_TRUE(model->index(0).data(SelectedRole).toBool());
    EXPECT_FALSE(rowOf(QStringLiteral("b")).data(SelectedRole).toBool());
}

TEST_F(WinNodesTest, NotificationsKeepScrollPositionAndCurrentRow) {
    QStringList nodes;
    // 2000 rows make the list long enough to scroll, so the scroll position can be checked.
    for (int i = 0; i < 2000; ++i)
        nodes << QStringLiteral("node %1").arg(i);
    build(nodes);
    RadioListView* list = page->list();
    list->setCurrentIndex(page->model()->index(700));
    list->scrollTo(page->model()->index(700), QAbstractItemView::PositionAtTop);
    const int scroll = list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // The reading belongs to the row just above the current one; the notification must refresh its
    // data without resetting the scroll bar or the current row.
    probe(controller).delays().insert(QStringLiteral("node 699"), 42);
    controller->notifyListeners();
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(list->currentIndex().row(), 700);
    EXPECT_EQ(rowOf(QStringLiteral("node 699")).data(DelayRole).toInt(), 42);
}

TEST_F(WinNodesTest, TestingWithoutConnectionOrProfileShowsTheStateError) {
    build({QStringLiteral("a")});
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_TRUE(bars().constFirst()->isError());
    // The page's button prefixes its bar with "Test: ", while a row's own button shows the error
    // text alone.
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Test: Available after connecting"));
    EXPECT_FALSE(page->testing());
    EXPECT_TRUE(page->testButton()->isEnabled());

    // The row's own test button: the error's text alone.
    for (InfoBar* bar : bars())
        delete bar;
    const QModelIndex row = rowOf(QStringLiteral("a"));
    // The point comes from the delegate's button rect inside the row's rect, so the click lands on
    // the button and must not choose the node.
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {},
                      RadioRowDelegate::testButtonRect(page->list()->visualRect(row)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Available after connecting"));
    EXPECT_FALSE(controller->settings().node.has_value()) << "the test button does not choose the node";
}

TEST_F(WinNodesTest, TKeyOnTheFocusedRowRunsThatRowsTest) {
    build({QStringLiteral("a"), QStringLiteral("b")});
    RadioListView* list = page->list();
    list->setFocus();
    // The automatic row carries no test: T does nothing there.
    list->setCurrentIndex(page->model()->index(0));
    QTest::keyClick(list, Qt::Key_T);
    // There is nothing to wait for here, so a short fixed wait gives a bar time to appear before
    // checking that none did.
    QTest::qWait(50);
    EXPECT_TRUE(bars().isEmpty());
    // On a node row it runs that node's test, as the row's button does (here: not connected).
    list->setCurrentIndex(rowOf(QStringLiteral("b")));
    QTest::keyClick(list, Qt::Key_T);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Available after connecting"));
    EXPECT_FALSE(controller->settings().node.has_value()) << "testing does not choose the node";
}

// The row's test button is reached without a mouse: Right moves onto it, Enter presses it, Left goes
// back to the row, where Enter chooses; the list tells a screen reader which keys do what.
TEST_F(WinNodesTest, ArrowKeysReachTheRowsTestButton) {
    build({QStringLiteral("a"), QStringLiteral("b")});
    RadioListView* list = page->list();
    list->setFocus();
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Description),
              QStringLiteral("Enter or Space chooses a node. Right moves to its delay test and Left back; T "
                             "tests the current node."));

    // The automatic row has no test button: Right stays on the row.
    list->setCurrentIndex(page->model()->index(0));
    QTest::keyClick(list, Qt::Key_Right);
    // Row 0 has no test button, so Right leaves keyboardOnTest false.
    EXPECT_FALSE(list->keyboardOnTest());

    list->setCurrentIndex(rowOf(QStringLiteral("b")));
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_TRUE(list->keyboardOnTest());
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Available after connecting"));
    EXPECT_FALSE(controller->settings().node.has_value())
        << "pressing the test button does not choose the node";

    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_FALSE(list->keyboardOnTest());
    // Back on the row, Return chooses the node, which is why the settings now gain "b".
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->settings().node.has_value(); }, 2000));
    EXPECT_EQ(*controller->settings().node, QStringLiteral("b"));

    // Moving to another row starts on that row, not on its button.
    list->setCurrentIndex(rowOf(QStringLiteral("a")));
    QTest::keyClick(list, Qt::Key_Right);
    list->setCurrentIndex(rowOf(QStringLiteral("b")));
    // Changing the current row resets the keyboard position to the row itself, even after Right
    // put it on the previous row's button.
    EXPECT_FALSE(list->keyboardOnTest());
}

// The order box: the list follows it, the current row stays on its node, and the choice is kept in
// the settings, so a new controller and page start with it.
TEST_F(WinNodesTest, SortBoxOrdersTheListAndIsRemembered) {
    // Names are mixed so the name order differs from plain string order: node-2 sorts before
    // node-10. Only node-1 at 90 and node-10 at 30 carry delays.
    build({QStringLiteral("node-10"), QStringLiteral("node-2"), QStringLiteral("alpha"),
           QStringLiteral("node-1")});
    probe(controller).delays() = {{QStringLiteral("node-1"), 90}, {QStringLiteral("node-10"), 30}};
    controller->notifyListeners();
    QComboBox* box = page->sortBox();
    EXPECT_EQ(box->currentText(), QStringLiteral("Subscription order"));
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Node order"));
    page->list()->setCurrentIndex(rowOf(QStringLiteral("node-2")));

    const auto shown = [&] {
        QStringList rows;
        for (int row = 1; row < page->model()->rowCount(); ++row)
            rows << page->model()->nameAt(row);
        return rows;
    };
    // The keyboard moves through the choices.
    box->setFocus();
    // Down moves the box from index 0 to index 1, the name order, and the setting follows at once.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(controller->settings().nodesSort, NodeSort::name);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("alpha"), QStringLiteral("node-1"),
                                    QStringLiteral("node-2"), QStringLiteral("node-10")}));
    EXPECT_EQ(page->list()->currentIndex().data(NameRole).toString(), QStringLiteral("node-2"));
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), QStringLiteral("By delay"));
    // By delay node-10 at 30 comes before node-1 at 90, and the unmeasured node-2 and alpha follow
    // in their subscription order.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("node-10"), QStringLiteral("node-1"),
                                    QStringLiteral("node-2"), QStringLiteral("alpha")}));
    EXPECT_EQ(page->list()->currentIndex().data(NameRole).toString(), QStringLiteral("node-2"));
    // The settings file is written asynchronously, so the test waits until it holds the new order.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dir.read(QStringLiteral("settings.json")).contains(R"("nodesSort":"delay")"); }, 2000));

    // A new controller on the same data directory, and a new page.
    delete page;
    // The second controller reads the same data directory, so it loads the settings.json just
    // written.
    AppControllerDeps deps;
    const QString path = dir.path();
    deps.locateDataDir = [path] { return path; };
    deps.systemProxy = std::make_shared<FakeSystemProxy>();
    AppController again(std::move(deps));
    runTask(again.init());
    EXPECT_EQ(again.settings().nodesSort, NodeSort::delay);
    // The new controller has not connected, so the nodes and delays are copied over by hand.
    probe(again).nodes() = controller->nodes();
    probe(again).delays() = controller->delays();
    WinNodes second(again, &window);
    // Index 2 is "By delay", and the first node row already follows that order.
    EXPECT_EQ(second.sortBox()->currentIndex(), 2);
    EXPECT_EQ(second.model()->nameAt(1), QStringLiteral("node-10"));
}

TEST_F(WinNodesTest, TheControlsAreReachedByTabInReadingOrderWithNames) {
    build({QStringLiteral("a"), QStringLiteral("b")});
    page->filterEdit()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->filterEdit()->hasFocus(); }, 2000));
    QList<QWidget*> reached;
    // Three Tabs from the filter must reach the test button, the order box and the list, in that
    // order.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    EXPECT_EQ(reached, (QList<QWidget*>{page->testButton(), page->sortBox(), page->list()}));
    for (QWidget* control : reached)
        EXPECT_FALSE(control->accessibleName().isEmpty());
}

// With a filter the test button names how many nodes it tests; with none shown it has nothing to do.
TEST_F(WinNodesTest, TheTestButtonCountsTheNodesAFilterShows) {
    build({QStringLiteral("hk-01"), QStringLiteral("Tokyo 02"), QStringLiteral("US via HK")});
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test"));
    page->filterEdit()->setText(QStringLiteral(" hk"));
    // A leading blank is ignored, so two of the three nodes match.
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test 2"));
    EXPECT_EQ(page->testButton()->accessibleName(), QStringLiteral("Test 2"));
    EXPECT_TRUE(page->testButton()->isEnabled());
    page->filterEdit()->setText(QStringLiteral("nothing"));
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test 0"));
    // With no node shown the button reads "Test 0" and is disabled, since there is nothing to
    // test.
    EXPECT_FALSE(page->testButton()->isEnabled());
    page->filterEdit()->clear();
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test"));
    EXPECT_TRUE(page->testButton()->isEnabled());
    EXPECT_FALSE(page->progress()->isVisible()) << "no test has run";

    // In Chinese.
    probe(controller).settings().locale = QStringLiteral("zh");
    page->filterEdit()->setText(QStringLiteral("hk"));
    controller->notifyListeners();
    // The locale change and the filter text take effect on the next notification, which relabels
    // both the button and the order box.
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("测速 2"));
    EXPECT_EQ(page->sortBox()->currentText(), QStringLiteral("订阅顺序"));
}

// A gate the fake test waits on.
class Gate : public QObject {
    Q_OBJECT
signals:
    // One emit resumes every fake test waiting on the gate at once.
    void opened();
};

TEST_F(WinNodesTest, DelayActionIgnoresASecondPressWhileItsTestRuns) {
    showWindow();
    Gate gate;
    QStringList started;
    bool fail = false;
    // Each press runs the lambda, which records the name and then waits on the gate; when fail is
    // set it throws once the gate opens.
    NodeDelayAction action(
        [&](QString name) -> QCoro::Task<void> {
            started << name;
            co_await qCoro(&gate, &Gate::opened);
            if (fail)
                throw KarviException(QStringLiteral("core said <b>no</b>"));
        },
        &window);
    QSignalSpy changes(&action, &NodeDelayAction::testingChanged);
    action.press(QStringLiteral("a"));
    action.press(QStringLiteral("a"));
    action.press(QStringLiteral("b"));
    // The second press of "a" is dropped while its test runs, but "b" is a different node and
    // starts its own.
    EXPECT_EQ(started, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(action.testing(QStringLiteral("a")));
    EXPECT_TRUE(action.anyTesting());

    // Set before the gate opens, so both waiting tests throw.
    fail = true;
    emit gate.opened();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !action.anyTesting(); }, 2000));
    // Four changes: a start and an end for each of "a" and "b".
    EXPECT_EQ(changes.size(), 4);
    ASSERT_EQ(bars().size(), 2);
    // Each failed test shows one error bar, and the exception's text is shown as given, markup
    // characters included.
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("core said <b>no</b>"));

    // Once ended, the same node can be tested again.
    action.press(QStringLiteral("a"));
    // The earlier run of "a" has ended, so this press starts a new test.
    EXPECT_EQ(started.size(), 3);
    fail = false;
    emit gate.opened();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !action.testing(QStringLiteral("a")); }, 2000));
    // The successful run adds no bar, so the count stays at the two from before.
    EXPECT_EQ(bars().size(), 2) << "a test that ends well shows nothing";
}

TEST_F(WinNodesTest, ThePagesAreTheShellsProxiesAndProxyGroups) {
    // The destructor clears the registry entry of every shell page, even when an assertion ends
    // the test early, so later tests do not see these registrations.
    struct ClearRegistry {
        ~ClearRegistry() {
            for (ShellPage page : kShellPages)
                ScreenRegistry::instance().setShellPage(page, {});
        }
    } clear;
    registerNodePages();
    WinShell shell(*controller, &window);
    showWindow();
    shell.select(ShellPage::nodes);
    // qobject_cast returns null unless the shell's page really is a WinNodes, so this checks the
    // page's type, not only that a page exists.
    EXPECT_NE(qobject_cast<WinNodes*>(shell.page(ShellPage::nodes)), nullptr);
    shell.select(ShellPage::groups);
    EXPECT_NE(qobject_cast<WinGroups*>(shell.page(ShellPage::groups)), nullptr);
}

} // namespace

#include "win_nodes_test.moc"
