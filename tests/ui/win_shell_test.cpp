#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "page_fixture.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"
#include "ui/info_bar.h"
#include "ui/karvi_app.h"
#include "ui/navigation_pane.h"
#include "ui/page_active.h"
#include "ui/screen_registry.h"
#include "ui/system_color_scheme.h"
#include "ui/win_shell.h"
#include "ui/win_theme.h"

using test_support::runTask;

namespace {

// The page fixture in the controller's own language (Chinese), with the main window's size.
struct ShellTest : PageFixture {
    void SetUp() override {
        PageFixture::SetUp();
        controller->locale = QStringLiteral("zh");
        window.resize(1000, 680);
    }
    void TearDown() override {
        for (int i = 0; i < ScreenRegistry::kPageCount; ++i)
            ScreenRegistry::instance().setShellPage(i, {});
    }
};

TEST_F(ShellTest, PagesAreBuiltOnFirstSelectionAndKeepTheirState) {
    int builds = 0;
    ScreenRegistry::instance().setShellPage(2, [&](const ShellPageContext& context) {
        ++builds;
        auto* edit = new QLineEdit(context.parent);
        edit->setObjectName(QStringLiteral("groupsFilter"));
        return edit;
    });
    WinShell shell(*controller, &window);
    window.show();
    EXPECT_EQ(shell.index(), 0);
    EXPECT_EQ(shell.visited(), QSet<int>{0});
    EXPECT_NE(shell.page(0), nullptr);
    for (int i = 1; i < WinShell::kPageCount; ++i)
        EXPECT_EQ(shell.page(i), nullptr) << i;
    EXPECT_EQ(builds, 0);

    QTest::mouseClick(shell.pane()->item(2), Qt::LeftButton);
    EXPECT_EQ(shell.index(), 2);
    EXPECT_EQ(shell.visited(), (QSet<int>{0, 2}));
    auto* edit = qobject_cast<QLineEdit*>(shell.page(2));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisible());
    edit->setText(QStringLiteral("tokyo"));

    shell._select(0);
    EXPECT_FALSE(edit->isVisible());
    shell._select(2);
    EXPECT_EQ(shell.page(2), edit);
    EXPECT_EQ(edit->text(), QStringLiteral("tokyo"));
    EXPECT_EQ(builds, 1);

    // The footer item is the last page; an index beyond the pages shows the home page.
    QTest::keyClick(shell.pane()->item(8), Qt::Key_Return);
    EXPECT_EQ(shell.index(), 8);
    EXPECT_NE(shell.page(8), nullptr);
    shell._select(42);
    EXPECT_TRUE(shell.page(0)->isVisible());
    EXPECT_EQ(shell.pane()->currentIndex(), 0);
}

TEST_F(ShellTest, PageActiveIsTrueOnlyForTheSelectedPageOfAVisibleWindow) {
    WinShell shell(*controller, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shell._select(5);
    QWidget* connections = shell.page(5);
    EXPECT_TRUE(PageActive::read(connections));
    EXPECT_FALSE(PageActive::read(shell.page(0)));

    QList<bool> changes;
    EXPECT_TRUE(PageActive::of(connections, [&](bool active) { changes.append(active); }));
    shell._select(5); // the same page again: no change
    shell._select(0);
    shell._select(5);
    window.hide();
    window.show();
    EXPECT_EQ(changes, (QList<bool>{false, true, false, true}));
    for (int i = 0; i < WinShell::kPageCount; ++i)
        EXPECT_EQ(shell.pageActive(i)->active(), i == 5) << i;

    QWidget outside;
    EXPECT_TRUE(PageActive::read(&outside)); // no PageActive above it
}

TEST_F(ShellTest, LanguageSwitchRelabelsThePaneAndPlaceholders) {
    WinShell shell(*controller, &window);
    window.show();
    shell._select(6);
    EXPECT_EQ(shell.pane()->item(0)->text(), QStringLiteral("首页"));
    EXPECT_EQ(shell.pane()->item(8)->text(), QStringLiteral("联系客服"));
    auto* title = shell.page(6)->findChild<QLabel*>(QStringLiteral("placeholderTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("流量统计"));

    runTask(controller->switchLocale());
    const QStringList english{
        QStringLiteral("Home"),          QStringLiteral("Proxies"),     QStringLiteral("Proxy Groups"),
        QStringLiteral("Routing rules"), QStringLiteral("Proxy chain"), QStringLiteral("Connections"),
        QStringLiteral("Traffic stats"), QStringLiteral("Account"),     QStringLiteral("Support")};
    for (int i = 0; i < WinShell::kPageCount; ++i) {
        EXPECT_EQ(shell.pane()->item(i)->text(), english[i]);
        EXPECT_EQ(shell.pane()->item(i)->accessibleName(), english[i]);
    }
    EXPECT_EQ(title->text(), QStringLiteral("Traffic stats"));
    EXPECT_EQ(shell.index(), 6); // the selection stays
}

TEST_F(ShellTest, PagesGetTheShellToSelectOtherPages) {
    ScreenRegistry::instance().setShellPage(0, [](const ShellPageContext& context) {
        auto* button = new QPushButton(QStringLiteral("nodes"), context.parent);
        WinShell* shell = &context.shell;
        QObject::connect(button, &QPushButton::clicked, button, [shell] { shell->_select(1); });
        return button;
    });
    WinShell shell(*controller, &window);
    window.show();
    QTest::mouseClick(qobject_cast<QPushButton*>(shell.page(0)), Qt::LeftButton);
    EXPECT_EQ(shell.index(), 1);
    EXPECT_NE(shell.page(1), nullptr);
}

TEST_F(ShellTest, InfoBarsFromAPageAreCentredOverThePagesNotThePane) {
    WinShell shell(*controller, &window);
    window.show();
    shell.setGeometry(window.rect());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    showInfo(shell.page(0), QStringLiteral("Saved"));
    auto bars = window.findChildren<InfoBar*>();
    ASSERT_EQ(bars.size(), 1);
    auto* layer = shell.findChild<QWidget*>(QStringLiteral("winContentLayer"));
    ASSERT_NE(layer, nullptr);
    const QRect area(layer->mapTo(&window, QPoint()), layer->size());
    // Below the shown page's title, which stays readable.
    QRect title;
    for (const QLabel* label : layer->findChildren<QLabel*>())
        if (label->isVisible() && label->property("winText").toString() == QLatin1String("title"))
            title = QRect(label->mapTo(&window, QPoint()), label->size());
    ASSERT_TRUE(title.isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bars.constFirst()->y() == title.bottom() + 1 + 8; }, 2000));
    EXPECT_FALSE(bars.constFirst()->geometry().intersects(title));
    EXPECT_GE(bars.constFirst()->x(), NavigationPane::kWidth);
    EXPECT_LE(std::abs(bars.constFirst()->geometry().center().x() - area.center().x()), 1);
}

TEST(SystemColorScheme, ReadsGnomesSetting) {
    const std::pair<const char*, std::optional<Brightness>> cases[] = {
        {"'prefer-dark'\n", Brightness::dark},
        {"'prefer-light'\n", Brightness::light},
        {"'default'\n", Brightness::light},
        {"", std::nullopt},
        {"No such key \"color-scheme\"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(SystemColorScheme::fromGnomeColorScheme(QByteArray(output)), expected);
    }
}

TEST_F(ShellTest, ThemeFollowsTheDesktopAndRestylesTheViews) {
    auto runner = std::make_shared<FakeProcessRunner>();
    const QStringList query{QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("color-scheme")};
    runner->on(QStringLiteral("gsettings"), query, FakeProcessRunner::exited(0, "'prefer-dark'\n"));
    KarviApp root(*controller, &window, runner);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return currentTheme().isDark(); }, 2000));
    EXPECT_EQ(runner->callsOf(QStringLiteral("gsettings")).constFirst().arguments, query);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x202020));
    EXPECT_EQ(root.palette().color(QPalette::Window), QColor(0x202020));
    EXPECT_EQ(currentTheme().fontFamily, QStringLiteral("Microsoft YaHei UI"));

    runner->on(QStringLiteral("gsettings"), query, FakeProcessRunner::exited(0, "'default'\n"));
    root.colorScheme().refresh();
    ASSERT_TRUE(QTest::qWaitFor([] { return !currentTheme().isDark(); }, 2000));
    EXPECT_EQ(root.palette().color(QPalette::Window), QColor(0xF3F3F3));

    // Qt's own texts follow the language too.
    const QString copy = QCoreApplication::translate("QLineEdit", "&Copy");
    EXPECT_TRUE(copy.contains(QStringLiteral("复制"))) << copy.toStdString();

    // The language picks the font family.
    runTask(controller->switchLocale());
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));
    EXPECT_EQ(currentTheme().fontFamily, QStringLiteral("Segoe UI"));
    EXPECT_EQ(QApplication::font().families().constFirst(), QStringLiteral("Segoe UI"));
}

} // namespace
