// The nodes page's test of all nodes against the core simulator (connected; every node answers
// after 150 ms): its progress under the title up to "N / N", the
// test button that turns into Cancel and stops the run, and a filter whose nodes are tested alone.
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include "../state/controller_fixture.h"
#include "controller_access.h"
#include "ui/nodes/node_list_model.h"
#include "ui/nodes/win_nodes.h"

namespace {

class NodesRunTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        probe(controller).settings().locale = QStringLiteral("en");
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        page = new WinNodes(*controller, window);
        layout->addWidget(page);
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override {
        delete window; // the page goes before the controller
        ConnectionTest::TearDown();
    }

    // Connected with a subscription of `count` nodes, its lists on the page.
    void connectWith(int count) {
        dir.write(QStringLiteral("profile.yaml"), generatedSubscription(count));
        runTask(controller->connect(), 30s);
        ASSERT_TRUE(controller->api());
        ASSERT_EQ(controller->nodes().size(), count);
        ASSERT_EQ(controller->mainGroup(), QStringLiteral("Many"));
    }

    // Delay requests the simulator has received.
    int requests() { return simGet(QStringLiteral("/sim/delays"))["total"].get<int>(); }

    // "Testing 12 / 80" -> 12
    static int doneIn(const QString& text) {
        static const QRegularExpression number(QStringLiteral("(\\d+) / \\d+"));
        const QRegularExpressionMatch match = number.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    QWidget* window = nullptr;
    WinNodes* page = nullptr;
};

TEST_F(NodesRunTest, ProgressAdvancesToEveryNodeAndTheButtonComesBack) {
    connectWith(80);
    QStringList seen;
    QObject::connect(controller.get(), &AppController::delayProgressChanged, window, [&] {
        if (page->progress()->isVisible())
            seen << page->progress()->text();
    });
    QSignalSpy lists(controller.get(), &AppController::listsChanged);

    QPushButton* button = page->testButton();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(page->testing());
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(button->isEnabled());
    // The second click of a double click does not cancel what the first started.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(page->testing());
    page->testAll(); // ignored while running

    ASSERT_TRUE(waitUntil([&] { return !page->testing(); }, 30s));
    EXPECT_EQ(button->text(), QStringLiteral("Test"));
    EXPECT_EQ(page->progress()->text(), QStringLiteral("Tested 80 / 80"));
    EXPECT_TRUE(page->progress()->isVisible());
    EXPECT_EQ(controller->delays().size(), 80);
    EXPECT_EQ(requests(), 80) << "one run, each node once";

    // On the way: "Testing k / 80", never going back, with at least one step between start and end.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.constFirst(), QStringLiteral("Testing 0 / 80"));
    EXPECT_EQ(seen.constLast(), QStringLiteral("Tested 80 / 80"));
    int last = -1;
    bool between = false;
    for (const QString& text : seen) {
        const int done = doneIn(text);
        EXPECT_GE(done, last) << text.toStdString();
        last = done;
        between = between || (text.startsWith(QStringLiteral("Testing")) && done > 0 && done < 80);
    }
    EXPECT_TRUE(between) << seen.join(QStringLiteral(", ")).toStdString();
    // The readings reach the page in batches, not one notification each.
    EXPECT_LT(lists.size(), 40);
}

TEST_F(NodesRunTest, CancelStopsAskingAndEndsTheRunAtOnce) {
    connectWith(200); // 25 rounds of 150 ms
    QPushButton* button = page->testButton();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return controller->delayProgress() && controller->delayProgress()->done >= 16; }, 20s));
    // Past a double click's time, the keyboard presses Cancel.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    ASSERT_EQ(button->text(), QStringLiteral("Cancel"));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);

    EXPECT_FALSE(page->testing());
    EXPECT_EQ(button->text(), QStringLiteral("Test"));
    ASSERT_TRUE(controller->delayProgress().has_value());
    EXPECT_FALSE(controller->delayProgress()->running);
    const int done = doneIn(page->progress()->text());
    EXPECT_TRUE(page->progress()->text().startsWith(QStringLiteral("Tested ")))
        << page->progress()->text().toStdString();
    EXPECT_GE(done, 16);
    EXPECT_LT(done, 200);

    // No request is sent after the cancel; those in flight may still land their readings.
    const int asked = requests();
    QTest::qWait(700);
    EXPECT_EQ(requests(), asked);
    EXPECT_LT(asked, 200);
    EXPECT_LE(controller->delays().size(), asked);
    EXPECT_GE(controller->delays().size(), done);

    // A new test starts from the beginning.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    ASSERT_TRUE(
        waitUntil([&] { return controller->delayProgress() && controller->delayProgress()->running; }, 20s));
    EXPECT_LT(controller->delayProgress()->done, 16);
    page->cancelTest();
    EXPECT_FALSE(page->testing());
}

TEST_F(NodesRunTest, WithAFilterTestTestsTheShownNodesOnly) {
    connectWith(30);
    page->filterEdit()->setText(QStringLiteral("node-1"));
    const QStringList shown = page->model()->shownNodes();
    ASSERT_EQ(shown.size(), 11); // node-1, node-10 ... node-19
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test 11"));

    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->testing(); }, 30s));
    EXPECT_EQ(page->progress()->text(), QStringLiteral("Tested 11 / 11"));
    EXPECT_EQ(requests(), 11);
    QStringList tested = controller->delays().keys();
    QStringList expected = shown;
    tested.sort();
    expected.sort();
    EXPECT_EQ(tested, expected);
    EXPECT_EQ(page->testButton()->text(), QStringLiteral("Test 11"));
}

} // namespace
