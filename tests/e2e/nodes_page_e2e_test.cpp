// The nodes and groups pages against both simulators: choosing a node in the list changes the
// core's group, and delay tests fill the rows.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clash_api.h"
#include "end_to_end_fixture.h"
#include "sim_env.h"
#include "ui/nodes/group_card.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/nodes/win_groups.h"
#include "ui/nodes/win_nodes.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

const QString kJapan = QStringLiteral("🇯🇵 日本 02");
const QString kHongKong = QStringLiteral("🇭🇰 香港 01");

QModelIndex rowOf(NodeListModel* model, const QString& name) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row).data(NameRole).toString() == name)
            return model->index(row);
    return {};
}

void clickRow(RadioListView* list, const QModelIndex& index) {
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

TEST_F(EndToEnd, NodesPageChoosesInTheCoreAndTestsAllNodes) {
    SimEnv env;
    env.set("KARVI_SIM_TIMEOUT_WAIT_MS", "100"); // the node that times out answers at once
    signInAndConnect();
    probe(controller).settings().locale = QStringLiteral("en");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* page = new WinNodes(*controller, &window);
    layout->addWidget(page);
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Filter with blanks around, then choose: the core's main group follows.
    page->filterEdit()->setText(QStringLiteral("\u3000日本 "));
    ASSERT_EQ(page->model()->rowCount(), 2);
    clickRow(page->list(), rowOf(page->model(), kJapan));
    // The client takes the choice once the core has accepted it (and GLOBAL has followed).
    ASSERT_TRUE(waitUntil([&] { return controller->settings().node == kJapan; }, 10s));
    EXPECT_EQ(runTask(controller->api()->getAllSelected()).value(controller->mainGroup()), kJapan);
    EXPECT_TRUE(rowOf(page->model(), kJapan).data(SelectedRole).toBool());

    // Test all: the button offers to cancel the run, a second run is not started, readings land in
    // the rows and the progress reaches every member of the main group.
    page->filterEdit()->clear();
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    EXPECT_TRUE(page->testing());
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Cancel"));
    page->testAll(); // ignored while running
    ASSERT_TRUE(waitUntil([&] { return !page->testing(); }, 20s));
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test"));
    qsizetype members = 0;
    for (const QString& member : controller->groupMembers(controller->mainGroup()))
        members += member != QStringLiteral("DIRECT") && member != QStringLiteral("REJECT") ? 1 : 0;
    ASSERT_GT(members, 3);
    EXPECT_EQ(page->progress()->text(), QStringLiteral("Tested %1 / %1").arg(members));
    EXPECT_TRUE(rowOf(page->model(), kHongKong).data(DelayRole).isValid());
    EXPECT_TRUE(rowOf(page->model(), kJapan).data(DelayRole).isValid());
    // The node that times out has no reading.
    EXPECT_FALSE(rowOf(page->model(), QStringLiteral("🇺🇸 美国 03")).data(DelayRole).isValid());
}

TEST_F(EndToEnd, GroupsPageChoosesAMemberAndShowsAutomaticGroupsReadOnly) {
    signInAndConnect();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* page = new WinGroups(*controller, &window);
    layout->addWidget(page);
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(page->card(QStringLiteral("Streaming")), nullptr);

    page->toggle(QStringLiteral("Streaming"));
    GroupCard* streaming = page->card(QStringLiteral("Streaming"));
    clickRow(streaming->list(), rowOf(streaming->model(), kHongKong));
    ASSERT_TRUE(waitUntil(
        [&] { return controller->groupNow().value(QStringLiteral("Streaming")) == kHongKong; }, 10s));
    EXPECT_EQ(runTask(controller->api()->getAllSelected()).value(QStringLiteral("Streaming")), kHongKong);

    // The url-test group: its members cannot be chosen, but the group can be tested.
    GroupCard* fallback = page->card(QStringLiteral("Fallback"));
    ASSERT_NE(fallback, nullptr);
    EXPECT_FALSE(fallback->choosable());
    page->toggle(QStringLiteral("Fallback"));
    const QString before = controller->groupNow().value(QStringLiteral("Fallback"));
    clickRow(fallback->list(), rowOf(fallback->model(), kJapan));
    QTest::qWait(0);
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Fallback")), before);

    probe(controller).delays().clear();
    QTest::mouseClick(fallback->testButton(), Qt::LeftButton);
    EXPECT_TRUE(page->testingGroups().contains(QStringLiteral("Fallback")));
    page->testGroup(QStringLiteral("Fallback")); // ignored while running
    ASSERT_TRUE(waitUntil([&] { return page->testingGroups().isEmpty(); }, 20s));
    EXPECT_TRUE(rowOf(fallback->model(), kJapan).data(DelayRole).isValid());
    EXPECT_TRUE(rowOf(fallback->model(), kHongKong).data(DelayRole).isValid());
}

} // namespace
