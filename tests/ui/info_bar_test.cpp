/*
 * Exercises InfoBar through showInfo on a shown top-level window. The tests cover its texts and
 * severity, where it slides to, how several bars stack, how long each stays, and how it reacts to
 * the pointer, a page title, a dialog layout and resizing. The fixture passes the inner content
 * widget, yet finds the bars as direct children of the window. Position checks wait with qWaitFor
 * because the bar animates into place. TearDown sets the static display time to 0 after each test,
 * so an override does not reach the next one.
 */
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/widgets/info_bar.h"

namespace {

// content fills the window and is passed to showInfo as the context widget.
struct InfoBarTest : ::testing::Test {
    QWidget window;
    QWidget* content = nullptr;

    void SetUp() override {
        window.resize(800, 600);
        content = new QWidget(&window);
        content->setGeometry(0, 0, 800, 600);
        window.show();
        // ASSERT in SetUp stops the test if the window is never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { InfoBar::setDisplayTime(std::chrono::milliseconds(0)); }

    // Direct children in creation order, so at(1) is the bar shown second.
    QList<InfoBar*> bars() const { return window.findChildren<InfoBar*>(Qt::FindDirectChildrenOnly); }
};

TEST_F(InfoBarTest, ShowsOverTheWindowWithSeverityTitleAndPlainBody) {
    // The title and body contain markup on purpose: the checks below expect it kept as plain text.
    showInfo(content, QStringLiteral("Failed <b>x</b>"), QStringLiteral("<i>core</i> said no"), true);
    ASSERT_EQ(bars().size(), 1);
    InfoBar* bar = bars().constFirst();
    EXPECT_TRUE(bar->isError());
    EXPECT_EQ(bar->title(), QStringLiteral("Failed <b>x</b>"));
    EXPECT_EQ(bar->content(), QStringLiteral("<i>core</i> said no"));
    for (auto* label : bar->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->closeButton()->accessibleName().isEmpty());
    // After sliding in: at the top, centred, inside the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->y() == 16; }, 2000));
    EXPECT_LE(std::abs(bar->geometry().center().x() - window.width() / 2), 1);
    EXPECT_LE(bar->width(), window.width());

    // Without a body or error flag, the bar is not an error and its content is empty.
    showInfo(content, QStringLiteral("Saved"));
    ASSERT_EQ(bars().size(), 2);
    EXPECT_FALSE(bars().at(1)->isError());
    EXPECT_TRUE(bars().at(1)->content().isEmpty());
}

TEST_F(InfoBarTest, TheNewestBarIsOnTopAndBarsBelowMoveUpWhenOneCloses) {
    showInfo(content, QStringLiteral("older error"), {}, true);
    showInfo(content, QStringLiteral("newer success"));
    QPointer<InfoBar> older = bars().at(0);
    QPointer<InfoBar> newer = bars().at(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return newer->y() == 16; }, 2000));
    // The older bar must lie entirely below the newer one.
    EXPECT_GE(older->y(), newer->y() + newer->height());

    // Clicking close deletes the newer bar, which the QPointer sees as null. The older bar then
    // moves up to the top offset.
    QTest::mouseClick(newer->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return newer.isNull(); }, 2000));
    ASSERT_FALSE(older.isNull());
    EXPECT_EQ(older->y(), 16);
}

TEST_F(InfoBarTest, StaysLongEnoughToRead) {
    using std::chrono::milliseconds;
    const QString shortText = QStringLiteral("Saved");
    const QString twoLines = QStringLiteral(
        "The core exited unexpectedly; disconnected. You can connect again (ended by signal 9, SIGKILL)\n"
        "Local proxy port 7890 is unavailable: another program is using it, or it falls in a reserved "
        "range.");
    // An error bar gets twice the time of a plain one. Longer text gets more time, but even 5000
    // characters stay within a minute.
    EXPECT_EQ(InfoBar::displayTime(false, shortText), milliseconds(5000));
    EXPECT_EQ(InfoBar::displayTime(true, shortText), milliseconds(10000));
    EXPECT_GT(InfoBar::displayTime(true, twoLines), milliseconds(15000));
    // Chinese text of the same length is read more slowly.
    const QString chinese =
        QStringLiteral("内核意外退出，已断开。可以重新连接。本地代理端口现在用不了，请换一个端口后再连接。");
    // Compared with ASCII text of the same character count.
    EXPECT_GT(InfoBar::displayTime(true, chinese), InfoBar::displayTime(true, QString(chinese.size(), u'a')));
    EXPECT_LE(InfoBar::displayTime(true, QString(5000, u'a')), milliseconds(60000));
}

TEST_F(InfoBarTest, WaitsWhileThePointerRestsOnIt) {
    // With 200 ms, the bar would expire during the 600 ms wait unless hovering held it open.
    InfoBar::setDisplayTime(std::chrono::milliseconds(200));
    showInfo(content, QStringLiteral("read me"), {}, true);
    QPointer<InfoBar> bar = bars().constFirst();
    // A synthetic enter event at local point 5,5 stands for the pointer resting on the bar.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(bar, &enter);
    QTest::qWait(600);
    ASSERT_FALSE(bar.isNull()) << "closed under the pointer";
    EXPECT_TRUE(bar->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    // The rest of its time (at least two seconds) runs once the pointer has left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 5000));
}

TEST_F(InfoBarTest, NeverCoversThePageTitle) {
    auto* title = new QLabel(QStringLiteral("Account"), content);
    // The title property marks the label as a page title. Its bottom edge is 28 + 40 = 68, the y
    // the test waits for.
    title->setProperty("winText", QStringLiteral("title"));
    title->setGeometry(32, 28, 300, 40);
    title->show();
    showInfo(content, QStringLiteral("Failed"), {}, true);
    InfoBar* bar = bars().constFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->y() >= 68; }, 2000));
    EXPECT_FALSE(bar->geometry().intersects(title->geometry()));
}

// Without the fixture window, the bar goes into a dialog with a layout. The test expects the
// labels to move clear of the bar, and the top margin to return to 24 after dismiss.
TEST(InfoBarDialog, InADialogTheContentMovesDownInsteadOfBeingCovered) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    auto* label = new QLabel(QStringLiteral("Name"), &dialog);
    layout->addWidget(label);
    layout->addWidget(new QLabel(QStringLiteral("Protocol"), &dialog));
    dialog.resize(420, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    InfoBar::setDisplayTime(std::chrono::milliseconds(0));

    showInfo(label, QStringLiteral("Enter a name"), {}, true);
    QPointer<InfoBar> bar = dialog.findChild<InfoBar*>();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Processing events inside the predicate lets layout changes apply before the
            // geometries are compared.
            QApplication::processEvents();
            return !bar->geometry().intersects(label->geometry()) && bar->y() >= 0;
        },
        2000));
    // Only labels parented directly to the dialog are checked, which leaves out any labels inside
    // the bar.
    for (const QLabel* shown : dialog.findChildren<QLabel*>()) {
        if (shown->parentWidget() == &dialog) {
            EXPECT_FALSE(bar->geometry().intersects(shown->geometry())) << shown->text().toStdString();
        }
    }

    bar->dismiss();
    QApplication::processEvents();
    EXPECT_EQ(layout->contentsMargins().top(), 24) << "the room goes once the bar has gone";
}

TEST_F(InfoBarTest, ClosesByItselfAfterItsDisplayTime) {
    // With 50 ms, the bar deletes itself well within the three-second wait.
    InfoBar::setDisplayTime(std::chrono::milliseconds(50));
    showInfo(content, QStringLiteral("bye"));
    QPointer<InfoBar> bar = bars().constFirst();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 3000));
}

TEST_F(InfoBarTest, FollowsTheWindowWidthAndIgnoresAMissingContext) {
    // A null context widget shows nothing.
    showInfo(nullptr, QStringLiteral("nowhere"));
    EXPECT_TRUE(bars().isEmpty());
    showInfo(content, QStringLiteral("resize"));
    InfoBar* bar = bars().constFirst();
    // After narrowing to 400, the bar must fit inside the window and centre on x 200.
    window.resize(400, 600);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->width() <= 400 && bar->x() >= 0; }, 2000));
    EXPECT_LE(std::abs(bar->geometry().center().x() - 200), 1);
}

} // namespace
