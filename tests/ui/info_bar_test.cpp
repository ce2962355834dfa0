#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ui/info_bar.h"

namespace {

struct InfoBarTest : ::testing::Test {
    QWidget window;
    QWidget* content = nullptr;

    void SetUp() override {
        window.resize(800, 600);
        content = new QWidget(&window);
        content->setGeometry(0, 0, 800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { InfoBar::setDisplayTime(std::chrono::milliseconds(5000)); }

    QList<InfoBar*> bars() const { return window.findChildren<InfoBar*>(Qt::FindDirectChildrenOnly); }
};

TEST_F(InfoBarTest, ShowsOverTheWindowWithSeverityTitleAndPlainBody) {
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

    showInfo(content, QStringLiteral("Saved"));
    ASSERT_EQ(bars().size(), 2);
    EXPECT_FALSE(bars().at(1)->isError());
    EXPECT_TRUE(bars().at(1)->content().isEmpty());
}

TEST_F(InfoBarTest, ClosesOnTheCloseButtonAndBarsBelowMoveUp) {
    showInfo(content, QStringLiteral("first"));
    showInfo(content, QStringLiteral("second"));
    QPointer<InfoBar> first = bars().at(0);
    QPointer<InfoBar> second = bars().at(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->y() > first->y() + first->height(); }, 2000));

    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second->y(), 16);
}

TEST_F(InfoBarTest, ClosesByItselfAfterItsDisplayTime) {
    InfoBar::setDisplayTime(std::chrono::milliseconds(50));
    showInfo(content, QStringLiteral("bye"));
    QPointer<InfoBar> bar = bars().constFirst();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.isNull(); }, 3000));
}

TEST_F(InfoBarTest, FollowsTheWindowWidthAndIgnoresAMissingContext) {
    showInfo(nullptr, QStringLiteral("nowhere"));
    EXPECT_TRUE(bars().isEmpty());
    showInfo(content, QStringLiteral("resize"));
    InfoBar* bar = bars().constFirst();
    window.resize(400, 600);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->width() <= 400 && bar->x() >= 0; }, 2000));
    EXPECT_LE(std::abs(bar->geometry().center().x() - 200), 1);
}

} // namespace
