/*
 * Tests the proxy groups page over a controller whose group list, current members and stored
 * choices each test sets through the probe before the page exists. Each test calls build, which
 * installs the groups, makes the page inside the fixture's window and shows it. Later changes
 * reach the page only through notifyListeners. Member clicks go to the list's viewport at the
 * centre of a row's visual rect, as a user's click would, so they pass through the view, its
 * delegate and the card rather than calling the model directly.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include "controller_access.h"
#include "page_fixture.h"
#include "ui/nodes/group_card.h"
#include "ui/nodes/node_delay_action.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/radio_list_view.h"
#include "ui/nodes/radio_row_delegate.h"
#include "ui/nodes/win_groups.h"
#include "ui/widgets/empty_hint.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/tag.h"

namespace {

// Names m0 to m(count-1), the member names every test uses; a count of zero gives an empty list.
QStringList members(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("m%1").arg(i);
    return list;
}

struct WinGroupsTest : PageFixture {
    WinGroups* page = nullptr;

    // The groups go into the controller before the page is constructed, so the page's first build
    // already sees them; page stays null until this runs.
    void build(QList<GroupInfo> groups) {
        probe(controller).proxyGroups() = std::move(groups);
        auto* layout = new QVBoxLayout(&window);
        page = new WinGroups(*controller, &window);
        layout->addWidget(page);
        showWindow();
    }
    // Scans the card's model by display name and returns an invalid index when no row matches, so
    // callers must pass a listed member.
    QModelIndex memberRow(GroupCard* card, const QString& name) const {
        for (int row = 0; row < card->model()->rowCount(); ++row)
            if (card->model()->nameAt(row) == name)
                return card->model()->index(row);
        return {};
    }
    // The click goes to the viewport because an item view receives its mouse events there; the
    // card must already be open, or the row's rect is not on screen.
    void clickMember(GroupCard* card, const QString& name) {
        QTest::mouseClick(card->list()->viewport(), Qt::LeftButton, {},
                          card->list()->visualRect(memberRow(card, name)).center());
    }
};

// With no groups at all, only the title and the hint are checked.
TEST_F(WinGroupsTest, NoGroupsShowsTheHint) {
    build({});
    EXPECT_EQ(page->title()->text(), QStringLiteral("Proxy Groups"));
    EXPECT_TRUE(page->emptyHint()->isVisible());
    EXPECT_EQ(page->emptyHint()->text(),
              QStringLiteral("No proxy groups yet. Connect once to fetch the subscription."));
}

TEST_F(WinGroupsTest, CardsInProfileOrderWithTypeCurrentMemberAndCount) {
    // Opening the page re-reads the current members: offline, the stored choice or the first member.
    probe(controller).settings().groupSelections = {{QStringLiteral("Proxy"), QStringLiteral("m1")}};
    build({{QStringLiteral("Proxy"), QStringLiteral("select"), members(3)},
           {QStringLiteral("Auto"), QStringLiteral("url-test"), members(20)},
           // A repeated member is listed once.
           {QStringLiteral("Media"), QStringLiteral("select"), {QStringLiteral("a"), QStringLiteral("a")}}});
    const QList<GroupCard*> cards = page->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->objectName(), QStringLiteral("group:Proxy"));
    EXPECT_EQ(cards[1]->objectName(), QStringLiteral("group:Auto"));
    // Proxy has a stored choice of m1; Auto has none, so it falls back to its first member, m0.
    EXPECT_EQ(cards[0]->nowLabel()->text(), QStringLiteral("m1"));
    EXPECT_EQ(cards[1]->nowLabel()->text(), QStringLiteral("m0"));
    const QList<Tag*> tags = cards[1]->findChildren<Tag*>();
    QStringList labels;
    for (Tag* tag : tags)
        labels << tag->label();
    EXPECT_TRUE(labels.contains(QStringLiteral("url-test")));
    EXPECT_TRUE(labels.contains(QStringLiteral("20")));
    // Media lists "a" twice, and its model keeps a single row.
    EXPECT_EQ(cards[2]->model()->rowCount(), 1);

    // Closed at first; opening shows one row per member, at most eight rows high.
    struct Case {
        GroupCard* card;
        int height;
    } cases[] = {{cards[0], 132}, {cards[1], 352}, {cards[2], 44}};
    // Rows are 44 pixels high: Proxy's 3 members give 132, Auto's 20 are capped at eight rows, 8 ×
    // 44 = 352, and Media's one row gives 44.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.card->list()->isVisible());
        QTest::mouseClick(c.card->expandButton(), Qt::LeftButton);
        EXPECT_TRUE(c.card->list()->isVisible()) << c.card->group().toStdString();
        EXPECT_EQ(c.card->list()->height(), c.height) << c.card->group().toStdString();
        EXPECT_TRUE(page->expanded().contains(c.card->group()));
    }
    // A second click on the same expand button closes the card and drops the group from the page's
    // open set.
    QTest::mouseClick(cards[0]->expandButton(), Qt::LeftButton);
    EXPECT_FALSE(cards[0]->list()->isVisible());
    EXPECT_FALSE(page->expanded().contains(QStringLiteral("Proxy")));
}

TEST_F(WinGroupsTest, GroupTypesAreNamedInTheUiLanguage) {
    build({{QStringLiteral("Proxy"), QStringLiteral("select"), members(1)},
           {QStringLiteral("Auto"), QStringLiteral("url-test"), members(1)},
           {QStringLiteral("Backup"), QStringLiteral("fallback"), members(1)},
           {QStringLiteral("Spread"), QStringLiteral("load-balance"), members(1)},
           {QStringLiteral("Odd"), QStringLiteral("smart"), members(1)}});
    // Reads the first Tag of each card, which is expected to be the type tag, in card order.
    const auto typeTags = [&] {
        QStringList labels;
        for (GroupCard* card : page->cards())
            labels << card->findChildren<Tag*>().value(0)->label();
        return labels;
    };
    EXPECT_EQ(typeTags(),
              (QStringList{QStringLiteral("select"), QStringLiteral("url-test"), QStringLiteral("fallback"),
                           QStringLiteral("load-balance"), QStringLiteral("smart")}));
    probe(controller).settings().locale = QStringLiteral("zh");
    controller->notifyListeners();
    // The four known types are translated; an unknown type such as "smart" is shown as given.
    EXPECT_EQ(typeTags(),
              (QStringList{QStringLiteral("手动选择"), QStringLiteral("自动测速"), QStringLiteral("故障转移"),
                           QStringLiteral("负载均衡"), QStringLiteral("smart")}));
}

TEST_F(WinGroupsTest, OpenStateFollowsTheGroupWhenGroupsMoveOrGo) {
    build({{QStringLiteral("A"), QStringLiteral("select"), members(2)},
           {QStringLiteral("B"), QStringLiteral("select"), members(2)}});
    GroupCard* b = page->card(QStringLiteral("B"));
    page->toggle(QStringLiteral("B"));
    ASSERT_TRUE(b->list()->isVisible());

    // A leaves, C arrives first and B stays with four members: the page must match cards by group
    // name, not by position.
    probe(controller).proxyGroups() = {{QStringLiteral("C"), QStringLiteral("select"), members(1)},
                                       {QStringLiteral("B"), QStringLiteral("select"), members(4)}};
    controller->notifyListeners();
    const QList<GroupCard*> cards = page->cards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->group(), QStringLiteral("C"));
    EXPECT_EQ(cards[1], b) << "the card of a group that stays is kept";
    EXPECT_TRUE(b->list()->isVisible());
    EXPECT_FALSE(cards[0]->list()->isVisible());
    // The kept card's model is refreshed to the new member list.
    EXPECT_EQ(b->model()->rowCount(), 4);
    EXPECT_EQ(page->card(QStringLiteral("A")), nullptr);
}

TEST_F(WinGroupsTest, SelectGroupMembersCanBeChosenOtherGroupsOnlyTested) {
    // Auto's current member comes from the core side (groupNow), not from a stored choice.
    probe(controller).groupNow() = {{QStringLiteral("Auto"), QStringLiteral("m0")}};
    build({{QStringLiteral("Media"), QStringLiteral("select"), members(3)},
           {QStringLiteral("Auto"), QStringLiteral("url-test"), members(3)}});
    GroupCard* media = page->card(QStringLiteral("Media"));
    GroupCard* automatic = page->card(QStringLiteral("Auto"));
    page->toggle(QStringLiteral("Media"));
    page->toggle(QStringLiteral("Auto"));

    clickMember(media, QStringLiteral("m2"));
    // Choosing goes through the controller asynchronously, so the test waits for groupNow to
    // change.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller->groupNow().value(QStringLiteral("Media")) == QStringLiteral("m2"); }, 2000));
    // A choice in a select group is also stored in the settings, to be restored on the next
    // opening.
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Media")), QStringLiteral("m2"));
    EXPECT_TRUE(memberRow(media, QStringLiteral("m2")).data(SelectedRole).toBool());
    EXPECT_EQ(media->nowLabel()->text(), QStringLiteral("m2"));

    // The core chooses in a url-test group: a click changes nothing, the test button still tests.
    EXPECT_FALSE(memberRow(automatic, QStringLiteral("m1")).data(ChoosableRole).toBool());
    EXPECT_TRUE(memberRow(automatic, QStringLiteral("m0")).data(SelectedRole).toBool());
    clickMember(automatic, QStringLiteral("m1"));
    // A zero wait lets any queued work from the click run before checking that nothing changed.
    QTest::qWait(0);
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Auto")), QStringLiteral("m0"));
    EXPECT_FALSE(controller->settings().groupSelections.contains(QStringLiteral("Auto")));

    // The spy is made before the click so the first testingChanged emission is caught; its first
    // argument is the member's name.
    QSignalSpy tested(page->delayAction(), &NodeDelayAction::testingChanged);
    const QRect row = automatic->list()->visualRect(memberRow(automatic, QStringLiteral("m1")));
    // The click lands on the row's test button rect, so it tests the member instead of choosing
    // it.
    QTest::mouseClick(automatic->list()->viewport(), Qt::LeftButton, {},
                      RadioRowDelegate::testButtonRect(row).center());
    ASSERT_FALSE(tested.isEmpty());
    EXPECT_EQ(tested.constFirst().at(0).toString(), QStringLiteral("m1"));
    // Signed out, with no profile: the test ends in the state error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Available after connecting"));
}

TEST_F(WinGroupsTest, GroupTestFailureIsShownAndTheButtonComesBack) {
    build({{QStringLiteral("Media"), QStringLiteral("select"), members(3)}});
    GroupCard* media = page->card(QStringLiteral("Media"));
    // Testing the whole group fails while signed out; afterwards no group is left in testing and
    // the ring gives way to the button again.
    QTest::mouseClick(media->testButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bars().isEmpty(); }, 2000));
    EXPECT_EQ(bars().constFirst()->title(), QStringLiteral("Available after connecting"));
    EXPECT_TRUE(page->testingGroups().isEmpty());
    EXPECT_TRUE(media->testButton()->isVisible());
    EXPECT_FALSE(media->testRing()->isVisible());
}

} // namespace
