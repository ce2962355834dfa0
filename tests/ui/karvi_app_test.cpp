/*
 * Tests the root widget that moves between a loading page, a sign-in page and the shell as an
 * AppController changes, and also the main window's size and the automatic update-check hook. Each
 * test builds a controller over a temporary data directory and a fake system proxy, drives it with
 * runTask or notifyListeners, and reads what a user would see through the visible labels and
 * buttons. The update-check hook is static, so the test that sets it clears it again at its end.
 */
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_system_proxy.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/win_shell.h"
#include "ui/widgets/info_bar.h"

using test_support::runTask;

namespace {

// The path is captured by value, so the lambda the controller keeps stays valid after this
// function returns.
std::unique_ptr<AppController> controllerIn(const TempDataDir& dir) {
    AppControllerDeps deps;
    const QString path = dir.path();
    deps.locateDataDir = [path] { return path; };
    deps.systemProxy = std::make_shared<FakeSystemProxy>(); // never the desktop's own
    return std::make_unique<AppController>(std::move(deps));
}

// Only labels and buttons visible relative to root are counted, so texts on pages that are built
// but hidden do not make an assertion pass.
QStringList visibleTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root))
            texts << label->text();
    for (auto* button : root->findChildren<QPushButton*>())
        if (button->isVisibleTo(root))
            texts << button->text();
    return texts;
}

TEST(KarviApp, LoadingUntilReadyThenSignInWithoutSessionAndShellWithOne) {
    TempDataDir dir;
    auto controller = controllerIn(dir);
    // With no parent, root is its own top-level window.
    KarviApp root(*controller, nullptr, std::make_shared<FakeProcessRunner>());
    root.resize(1000, 680);
    root.show();
    EXPECT_EQ(root.currentPage(), KarviApp::Page::loading);
    EXPECT_FALSE(visibleTexts(&root).contains(QStringLiteral("Karvi"))); // only the ring

    // With no stored session, a finished init leaves loading for the sign-in page.
    runTask(controller->init());
    EXPECT_EQ(root.currentPage(), KarviApp::Page::signIn);
    EXPECT_TRUE(visibleTexts(&root).contains(QStringLiteral("一键连接，畅享网络")));

    // Writing the session through the probe does not notify; the notifyListeners call below is
    // what makes root switch pages.
    probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("token"),
                                          QStringLiteral("https://sub.example/x")};
    controller->notifyListeners();
    EXPECT_EQ(root.currentPage(), KarviApp::Page::shell);
    ASSERT_NE(root.shell(), nullptr);
    EXPECT_EQ(root.content(), root.shell());
    // Leaving the shell on another page lets the re-sign-in checks below show that the next shell
    // is a new one, not this one kept.
    root.shell()->select(ShellPage::rules);

    // Clearing the session drops the shell, so shell() goes back to null.
    probe(controller).session().reset();
    controller->notifyListeners();
    EXPECT_EQ(root.currentPage(), KarviApp::Page::signIn);
    EXPECT_EQ(root.shell(), nullptr);

    // Signing in again starts on a fresh shell: the home page, nothing else built.
    probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("token"),
                                          QStringLiteral("https://sub.example/x")};
    controller->notifyListeners();
    ASSERT_NE(root.shell(), nullptr);
    EXPECT_EQ(root.shell()->current(), ShellPage::home);
    EXPECT_EQ(root.shell()->visited(), QSet<ShellPage>{ShellPage::home});
}

TEST(KarviApp, LanguageLinkSwitchesAndRelabels) {
    TempDataDir dir;
    auto controller = controllerIn(dir);
    runTask(controller->init());
    KarviApp root(*controller, nullptr, std::make_shared<FakeProcessRunner>());
    root.show();
    QPushButton* link = nullptr;
    for (auto* button : root.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("English"))
            link = button;
    ASSERT_NE(link, nullptr);
    // The locale change reaches the settings asynchronously, hence the wait before checking the
    // relabelled texts.
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(
        test_support::waitUntil([&] { return controller->settings().locale == QStringLiteral("en"); }));
    EXPECT_EQ(link->text(), QStringLiteral("中文"));
    EXPECT_TRUE(visibleTexts(&root).contains(QStringLiteral("One tap to connect")));
    // The saved settings file must also carry the new locale.
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return dir.read(QStringLiteral("settings.json")).contains("\"en\""); }));
}

TEST(KarviApp, ASettingsWriteThatFailsShowsAnErrorBarWithTheReason) {
    TempDataDir dir;
    auto controller = controllerIn(dir);
    runTask(controller->init());
    QWidget window;
    window.resize(1000, 680);
    // root is a child of window and is deleted with it.
    auto* root = new KarviApp(*controller, &window, std::make_shared<FakeProcessRunner>());
    root->resize(window.size());
    window.show();
    // A directory where the file should be makes the write fail.
    QDir(dir.path()).mkdir(QStringLiteral("settings.json"));
    // Changing the mode makes the controller write settings.json, which fails on the directory;
    // one error bar, with the Chinese default title and a non-empty reason, must appear.
    runTask(controller->setMode(ProxyMode::direct));
    const QList<InfoBar*> bars = window.findChildren<InfoBar*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_TRUE(bars.constFirst()->isError());
    EXPECT_EQ(bars.constFirst()->title(), AppStrings::zh().settingsNotSaved);
    EXPECT_FALSE(bars.constFirst()->content().isEmpty());
}

TEST(MainWindow, SizeTitleAndVisibility) {
    TempDataDir dir;
    auto controller = controllerIn(dir);
    // Both a shown start and a hidden autostart must give the same size, title and loading page;
    // only visibility differs.
    for (bool show : {true, false}) {
        SCOPED_TRACE(show ? "shown" : "autostart");
        auto window = createMainWindow(*controller, show);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Karvi"));
        // 1000 x 680 (at least 880 x 600) where the screen has room, and never more than it has
        // (title bar included): the test screen is smaller than that.
        const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(16, 48);
        // For example, an available area of 800 x 600 gives room 784 x 552, so both the size and
        // the minimum are expected to be 784 x 552.
        EXPECT_EQ(window->size(), QSize(1000, 680).boundedTo(room));
        EXPECT_EQ(window->minimumSize(), QSize(880, 600).boundedTo(room));
        EXPECT_LE(window->height() + 48, QGuiApplication::primaryScreen()->availableGeometry().height());
        EXPECT_LE(window->width(), QGuiApplication::primaryScreen()->availableGeometry().width());
        EXPECT_EQ(window->windowState(), Qt::WindowNoState);
        EXPECT_EQ(window->isVisible(), show);
        ASSERT_NE(rootViewOf(window.get()), nullptr);
        EXPECT_EQ(rootViewOf(window.get())->currentPage(), KarviApp::Page::loading);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The window is centred on the available area, within two pixels for rounding.
        EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 2);
        EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 2);
    }
}

} // namespace

namespace {

// No check while loading, one once the controller is ready, with the window as the context, and
// another after each later refresh notification.
TEST(KarviApp, AsksForTheUpdateCheckAfterRefreshesOnlyOnceReady) {
    TempDataDir dir;
    auto controller = controllerIn(dir);
    int checks = 0;
    QWidget* context = nullptr;
    // The hook gets a function that yields the widget a check would attach to; calling it records
    // that widget.
    KarviApp::setAutoUpdateCheck([&](std::function<QWidget*()> contextOf) {
        ++checks;
        context = contextOf();
    });
    QWidget window;
    auto* root = new KarviApp(*controller, &window, std::make_shared<FakeProcessRunner>());
    // Letting queued events run first makes the zero count show no check was asked for while
    // loading.
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 0); // still loading

    runTask(controller->init());
    ASSERT_TRUE(test_support::waitUntil([&] { return checks > 0; }));
    EXPECT_EQ(context, &window);
    const int afterReady = checks;
    controller->notifyListeners();
    ASSERT_TRUE(test_support::waitUntil([&] { return checks > afterReady; }));
    delete root;
    // Clearing the static hook keeps later tests from calling a lambda whose captured locals are
    // gone.
    KarviApp::setAutoUpdateCheck({});
}

} // namespace
