/*
 * Tests for the main window shell: pages are built lazily on first selection and kept afterwards,
 * only the selected page of a shown window counts as active, pane labels follow the language, and
 * pages can switch pages through the shell. They also cover where info bars land, how the GNOME
 * colour-scheme output is read, and how the theme and font follow the desktop and the language.
 * Page factories are swapped in through the process-wide ScreenRegistry, and TearDown resets them.
 * The controller starts in Chinese so that one locale switch moves everything to English.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "page_fixture.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"
#include "ui/page/page_active.h"
#include "ui/page/screen_registry.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/navigation_pane.h"
#include "ui/shell/win_shell.h"
#include "ui/theme/system_color_scheme.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/info_bar.h"

using test_support::runTask;

namespace {

// The page fixture in the controller's own language (Chinese), with the main window's size.
struct ShellTest : PageFixture {
    // Starting in Chinese lets each language test check the Chinese labels first and then the
    // English ones after a single switchLocale.
    void SetUp() override {
        PageFixture::SetUp();
        probe(controller).settings().locale = QStringLiteral("zh");
        window.resize(1000, 680);
    }
    void TearDown() override {
        // The registry is a singleton shared by every test in the process, so each factory set
        // here is cleared to an empty one; otherwise a later test would build the stub pages of an
        // earlier one.
        for (ShellPage page : kShellPages)
            ScreenRegistry::instance().setShellPage(page, {});
    }
};

TEST_F(ShellTest, PagesAreBuiltOnFirstSelectionAndKeepTheirState) {
    int builds = 0;
    // The factory counts its calls, so the test can tell a first build from a reused page.
    ScreenRegistry::instance().setShellPage(ShellPage::groups, [&](const ShellPageContext& context) {
        ++builds;
        auto* edit = new QLineEdit(context.parent);
        edit->setObjectName(QStringLiteral("groupsFilter"));
        return edit;
    });
    WinShell shell(*controller, &window);
    window.show();
    // Building the shell builds the home page only; every other slot stays null until its page is
    // selected.
    EXPECT_EQ(shell.current(), ShellPage::home);
    EXPECT_EQ(shell.visited(), QSet<ShellPage>{ShellPage::home});
    EXPECT_NE(shell.page(ShellPage::home), nullptr);
    for (int i = 1; i < kShellPageCount; ++i)
        EXPECT_EQ(shell.page(kShellPages[i]), nullptr) << i;
    EXPECT_EQ(builds, 0);

    // Pane item 2 is the groups page, so this click is what calls the factory, and it does so
    // exactly once.
    QTest::mouseClick(shell.pane()->item(2), Qt::LeftButton);
    EXPECT_EQ(shell.current(), ShellPage::groups);
    EXPECT_EQ(shell.visited(), (QSet<ShellPage>{ShellPage::home, ShellPage::groups}));
    auto* edit = qobject_cast<QLineEdit*>(shell.page(ShellPage::groups));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisible());
    edit->setText(QStringLiteral("tokyo"));

    // Leaving a page only hides it: the same QLineEdit comes back with its typed text and no
    // second build.
    shell.select(ShellPage::home);
    EXPECT_FALSE(edit->isVisible());
    shell.select(ShellPage::groups);
    EXPECT_EQ(shell.page(ShellPage::groups), edit);
    EXPECT_EQ(edit->text(), QStringLiteral("tokyo"));
    EXPECT_EQ(builds, 1);

    // The footer item is the last page; an index beyond the pages shows the home page.
    QTest::keyClick(shell.pane()->item(8), Qt::Key_Return);
    EXPECT_EQ(shell.current(), ShellPage::support);
    EXPECT_NE(shell.page(ShellPage::support), nullptr);
    // 42 lies outside the page enum, so the shell falls back to home and moves the pane's
    // selection back to index 0.
    shell.select(static_cast<ShellPage>(42));
    EXPECT_TRUE(shell.page(ShellPage::home)->isVisible());
    EXPECT_EQ(shell.pane()->currentIndex(), 0);
}

TEST_F(ShellTest, PageActiveIsTrueOnlyForTheSelectedPageOfAVisibleWindow) {
    WinShell shell(*controller, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shell.select(ShellPage::connections);
    QWidget* connections = shell.page(ShellPage::connections);
    EXPECT_TRUE(PageActive::read(connections));
    EXPECT_FALSE(PageActive::read(shell.page(ShellPage::home)));

    QList<bool> changes;
    // The callback only records changes that come after registration, so the list below starts
    // empty.
    EXPECT_TRUE(PageActive::of(connections, [&](bool active) { changes.append(active); }));
    shell.select(ShellPage::connections); // the same page again: no change
    shell.select(ShellPage::home);
    shell.select(ShellPage::connections);
    window.hide();
    window.show();
    // Trace: reselecting connections changes nothing, going home gives false, coming back gives
    // true, hiding the window gives false, and showing it again gives true.
    EXPECT_EQ(changes, (QList<bool>{false, true, false, true}));
    for (int i = 0; i < kShellPageCount; ++i)
        EXPECT_EQ(shell.pageActive(kShellPages[i])->active(), i == 5) << i;

    QWidget outside;
    // A widget with no PageActive ancestor reads as active, so pages used outside the shell behave
    // as if they were always on screen.
    EXPECT_TRUE(PageActive::read(&outside)); // no PageActive above it
}

TEST_F(ShellTest, LanguageSwitchRelabelsThePaneAndPlaceholders) {
    WinShell shell(*controller, &window);
    window.show();
    shell.select(ShellPage::stats);
    EXPECT_EQ(shell.pane()->item(0)->text(), QStringLiteral("首页"));
    EXPECT_EQ(shell.pane()->item(8)->text(), QStringLiteral("联系客服"));
    auto* title = shell.page(ShellPage::stats)->findChild<QLabel*>(QStringLiteral("placeholderTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("流量统计"));

    // Switching from Chinese to English must relabel both the visible text and the accessible name
    // of each pane item.
    runTask(controller->switchLocale());
    const QStringList english{
        QStringLiteral("Home"),          QStringLiteral("Proxies"),     QStringLiteral("Proxy Groups"),
        QStringLiteral("Routing rules"), QStringLiteral("Proxy chain"), QStringLiteral("Connections"),
        QStringLiteral("Traffic stats"), QStringLiteral("Account"),     QStringLiteral("Support")};
    for (int i = 0; i < kShellPageCount; ++i) {
        EXPECT_EQ(shell.pane()->item(i)->text(), english[i]);
        EXPECT_EQ(shell.pane()->item(i)->accessibleName(), english[i]);
    }
    // The same placeholder label object is relabelled in place; the page is not rebuilt.
    EXPECT_EQ(title->text(), QStringLiteral("Traffic stats"));
    EXPECT_EQ(shell.current(), ShellPage::stats); // the selection stays
}

TEST_F(ShellTest, PagesGetTheShellToSelectOtherPages) {
    ScreenRegistry::instance().setShellPage(ShellPage::home, [](const ShellPageContext& context) {
        auto* button = new QPushButton(QStringLiteral("nodes"), context.parent);
        QObject::connect(button, &QPushButton::clicked, button,
                         [select = context.select] { select(ShellPage::nodes); });
        return button;
    });
    WinShell shell(*controller, &window);
    window.show();
    QTest::mouseClick(qobject_cast<QPushButton*>(shell.page(ShellPage::home)), Qt::LeftButton);
    EXPECT_EQ(shell.current(), ShellPage::nodes);
    EXPECT_NE(shell.page(ShellPage::nodes), nullptr);
}

TEST_F(ShellTest, InfoBarsFromAPageAreCentredOverThePagesNotThePane) {
    WinShell shell(*controller, &window);
    window.show();
    // The shell is given the whole window so that the content layer's position is settled before
    // the info bar is placed.
    shell.setGeometry(window.rect());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    showInfo(shell.page(ShellPage::home), QStringLiteral("Saved"));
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
    // QRect::bottom() is the last row of the title, so bottom() + 1 is the first row below it, and
    // the bar is expected 8 pixels under that; the wait allows for the bar's placement to settle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bars.constFirst()->y() == title.bottom() + 1 + 8; }, 2000));
    EXPECT_FALSE(bars.constFirst()->geometry().intersects(title));
    // Starting at or right of the pane's width keeps the bar clear of the navigation pane.
    EXPECT_GE(bars.constFirst()->x(), NavigationPane::kWidth);
    // Centred over the content layer within one pixel of rounding, not over the whole window.
    EXPECT_LE(std::abs(bars.constFirst()->geometry().center().x() - area.center().x()), 1);
}

TEST(SystemColorScheme, ReadsGnomesSetting) {
    // gsettings prints the value quoted with a trailing newline; 'default' counts as light, while
    // empty output or an error message gives no answer at all.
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
    // The fake runner answers gsettings with scripted output, so the test controls what the
    // desktop reports without running a real process.
    auto runner = std::make_shared<FakeProcessRunner>();
    const QStringList query{QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("color-scheme")};
    runner->on(QStringLiteral("gsettings"), query, FakeProcessRunner::exited(0, "'prefer-dark'\n"));
    KarviApp root(*controller, &window, runner);
    window.show();
    // The query and the palette change happen asynchronously after the app starts, hence the wait
    // rather than a direct check.
    ASSERT_TRUE(QTest::qWaitFor([] { return currentTheme().isDark(); }, 2000));
    EXPECT_EQ(runner->callsOf(QStringLiteral("gsettings")).constFirst().arguments, query);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x202020));
    EXPECT_EQ(root.palette().color(QPalette::Window), QColor(0x202020));
    // Chinese is still the language here, which is why the Chinese UI font is expected.
    EXPECT_EQ(currentTheme().fontFamily, QStringLiteral("Microsoft YaHei UI"));

    runner->on(QStringLiteral("gsettings"), query, FakeProcessRunner::exited(0, "'default'\n"));
    // refresh() runs the query again and picks up the newly scripted 'default' answer, which turns
    // the theme light.
    root.colorScheme().refresh();
    ASSERT_TRUE(QTest::qWaitFor([] { return !currentTheme().isDark(); }, 2000));
    EXPECT_EQ(root.palette().color(QPalette::Window), QColor(0xF3F3F3));

    // Qt's own texts follow the language too.
    const QString copy = QCoreApplication::translate("QLineEdit", "&Copy");
    // The Qt translation for QLineEdit's context menu is loaded for the Chinese locale.
    EXPECT_TRUE(copy.contains(QStringLiteral("复制"))) << copy.toStdString();

    // The language picks the font family.
    runTask(controller->switchLocale());
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));
    EXPECT_EQ(currentTheme().fontFamily, QStringLiteral("Segoe UI"));
    EXPECT_EQ(QApplication::font().families().constFirst(), QStringLiteral("Segoe UI"));
}

} // namespace
