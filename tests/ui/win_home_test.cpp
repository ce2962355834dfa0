// The home page over a controller whose fields the tests set: the connection states, the error
// banner, TUN, the tiles, the current node, the plan, and when the traffic monitor runs.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_system_proxy.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "stats/traffic_monitor.h"
#include "temp_data_dir.h"
#include "ui/home/win_home.h"
#include "ui/page/screen_registry.h"
#include "ui/shell/win_shell.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/delay_text.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/sparkline.h"
#include "ui/widgets/stat.h"

using test_support::waitUntil;

namespace {

// Collects the texts of every visible label and button under root, joined by newlines, so tests
// can look for substrings; isVisible needs the window shown, which SetUp does.
QString visibleText(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (button->isVisible())
            texts << button->text();
    return texts.join(u'\n');
}

// The controller runs with no core: tests write its state through the probe and call
// notifyListeners, the only way the home page learns of a change.
class WinHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppControllerDeps deps;
        const QString path = dir.path();
        // The lambda captures a copy of the path, so it stays valid for as long as the controller
        // keeps the function.
        deps.locateDataDir = [path] { return path; };
        // A fake takes the place of the system proxy for the controller.
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        controller = std::make_unique<AppController>(std::move(deps));
        probe(controller).settings().locale = QStringLiteral("en");
        window.resize(1000, 900);
        home = new WinHome(
            *controller, [this] { ++nodesOpened; }, &window);
        home->resize(window.size());
        window.show();
    }
    // Changes the state and notifies, because the page refreshes only when told.
    void setState(VpnState state) {
        probe(controller).state() = state;
        controller->notifyListeners();
    }
    // A missing child records a failure but still returns null, so a following call on it ends the
    // test with a crash rather than a clean failure.
    template <typename T = QWidget> T* child(const char* name) {
        T* widget = home->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QAbstractButton* connectSwitch() { return child<QAbstractButton>("connectSwitch"); }
    // The four tiles are named tile0 to tile3, in the order the tiles test expects.
    Stat* tile(int i) { return child<Stat>(QStringLiteral("tile%1").arg(i).toLatin1().constData()); }

    // Members are destroyed in reverse order: window goes first and takes home with it, then
    // controller, then the data directory, so the page never outlives the controller.
    TempDataDir dir;
    std::unique_ptr<AppController> controller;
    QWidget window;
    WinHome* home = nullptr;
    int nodesOpened = 0;
};

TEST_F(WinHomeTest, EachConnectionStateSetsTheSwitchTheDotTheRingAndTheModeButtons) {
    struct Case {
        VpnState state;
        const char* text;
        bool on;
        bool busy;
        const char* tooltip;
    };
    // Busy states (connecting, stopping) disable the switch and the mode buttons and show a ring;
    // connecting already shows the switch on and stopping already shows it off.
    const Case cases[] = {
        {VpnState::disconnected, "Not connected", false, false, "Tap to connect"},
        {VpnState::connecting, "Connecting…", true, true, "Tap to connect"},
        {VpnState::connected, "Connected", true, false, "Tap to disconnect"},
        {VpnState::stopping, "Stopping…", false, true, "Tap to connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setState(c.state);
        EXPECT_TRUE(visibleText(home).contains(QString::fromUtf8(c.text)));
        EXPECT_EQ(connectSwitch()->isChecked(), c.on);
        EXPECT_EQ(connectSwitch()->isEnabled(), !c.busy);
        EXPECT_EQ(connectSwitch()->toolTip(), QString::fromUtf8(c.tooltip));
        // Any visible ring counts, since the page may own more than one.
        bool ringShown = false;
        for (auto* ring : home->findChildren<ProgressRing*>())
            ringShown = ringShown || ring->isVisible();
        EXPECT_EQ(ringShown, c.busy);
        for (const char* mode : {"mode-rule", "mode-global", "mode-direct"})
            EXPECT_EQ(child(mode)->isEnabled(), !c.busy) << mode;
        EXPECT_TRUE(child("tunSwitch")->isEnabled()); // TUN stays usable
    }
}

TEST_F(WinHomeTest, ModeButtonsFollowTheControllerAndSetTheMode) {
    // A fresh controller starts in rule mode.
    EXPECT_TRUE(child<QPushButton>("mode-rule")->isChecked());
    QTest::mouseClick(child<QPushButton>("mode-global"), Qt::LeftButton);
    EXPECT_EQ(controller->settings().mode, ProxyMode::global);
    EXPECT_TRUE(child<QPushButton>("mode-global")->isChecked());
    EXPECT_FALSE(child<QPushButton>("mode-rule")->isChecked());
    // Clicking the checked button keeps it checked.
    QTest::mouseClick(child<QPushButton>("mode-global"), Qt::LeftButton);
    EXPECT_TRUE(child<QPushButton>("mode-global")->isChecked());
}

TEST_F(WinHomeTest, EnterActivatesButtonsAndSwitches) {
    QTest::keyClick(child("mode-direct"), Qt::Key_Return);
    EXPECT_EQ(controller->settings().mode, ProxyMode::direct);
    QTest::keyClick(child("nodesIcon"), Qt::Key_Enter);
    EXPECT_EQ(nodesOpened, 1);
    QTest::keyClick(child("tunSwitch"), Qt::Key_Return);
    // TUN changes go through the controller asynchronously, so the test waits for the setting
    // instead of checking at once.
    EXPECT_TRUE(waitUntil([&] { return controller->settings().tun; }));
    QTest::keyClick(child("tunSwitch"), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return !controller->settings().tun; }));
}

// A screen reader's Toggle action (what a checkable button offers) goes the way of a click: the mode
// changes, TUN switches.
TEST_F(WinHomeTest, ScreenReaderActionsChangeTheModeAndTheSwitches) {
    // A failed ASSERT inside this lambda returns only from the lambda; the calling test goes on.
    const auto act = [](QWidget* widget, const QString& action) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        ASSERT_TRUE(face->actionInterface()->actionNames().contains(action));
        face->actionInterface()->doAction(action);
    };
    act(child("mode-global"), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(controller->settings().mode, ProxyMode::global);
    EXPECT_TRUE(child<QPushButton>("mode-global")->isChecked());
    EXPECT_FALSE(child<QPushButton>("mode-rule")->isChecked());
    act(child("mode-direct"), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(controller->settings().mode, ProxyMode::direct);
    // Toggling the checked mode off leaves it checked.
    act(child("mode-direct"), QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(controller->settings().mode, ProxyMode::direct);
    EXPECT_TRUE(child<QPushButton>("mode-direct")->isChecked());

    act(child("tunSwitch"), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitUntil([&] { return controller->settings().tun; }));
    act(child("tunSwitch"), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitUntil([&] { return !controller->settings().tun; }));
}

TEST_F(WinHomeTest, TheConnectSwitchKeepsTheFocusAndModeButtonsShowIt) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    connectSwitch()->setFocus();
    QTest::keyClick(connectSwitch(), Qt::Key_Space); // refused (not signed in), after a busy moment
    // The refusal shows an info bar only after the switch's busy moment, so the test waits for
    // both the re-enabled switch and the bar before looking at focus.
    ASSERT_TRUE(waitUntil(
        [&] { return connectSwitch()->isEnabled() && !window.findChildren<InfoBar*>().isEmpty(); }));
    EXPECT_EQ(QApplication::focusWidget(), connectSwitch());

    // The checked mode button looks different with the focus (the ring comes from the app's style sheet).
    qApp->setStyleSheet(winStyleSheet(currentTheme()));
    auto* rule = child<QPushButton>("mode-rule");
    ASSERT_TRUE(rule->isChecked());
    // The image is taken unfocused first, so the focused grab can be compared with it pixel for
    // pixel.
    const QImage plain = rule->grab().toImage();
    rule->setFocus();
    ASSERT_TRUE(rule->hasFocus());
    EXPECT_NE(rule->grab().toImage(), plain);
    // Clearing the sheet keeps the app-wide style from reaching later tests.
    qApp->setStyleSheet(QString());
}

TEST_F(WinHomeTest, TheErrorBannerShowsTheExitTextUntilClosed) {
    EXPECT_FALSE(visibleText(home).contains(QStringLiteral("Failed to connect")));
    probe(controller).lastError() = QStringLiteral("The core exited unexpectedly (139)");
    controller->notifyListeners();
    EXPECT_TRUE(visibleText(home).contains(QStringLiteral("Failed to connect")));
    EXPECT_TRUE(visibleText(home).contains(QStringLiteral("The core exited unexpectedly (139)")));
    // Closing the banner clears the controller's error, not just the widget.
    QTest::mouseClick(child<QToolButton>("closeBanner"), Qt::LeftButton);
    EXPECT_FALSE(controller->lastError().has_value());
    EXPECT_FALSE(visibleText(home).contains(QStringLiteral("The core exited unexpectedly")));

    // A connection that was up and ended is not a failed connect.
    probe(controller).lastError() =
        QStringLiteral("The core exited unexpectedly; disconnected. (ended by signal 9, SIGKILL)");
    // With this flag the same kind of error gets the "Disconnected unexpectedly" title instead of
    // "Failed to connect".
    probe(controller).lastErrorEndedConnection() = true;
    controller->notifyListeners();
    EXPECT_TRUE(visibleText(home).contains(QStringLiteral("Disconnected unexpectedly")));
    EXPECT_FALSE(visibleText(home).contains(QStringLiteral("Failed to connect")));
}

TEST_F(WinHomeTest, TunChangeShowsAppliesOnNextConnectOnlyWhileConnected) {
    QTest::mouseClick(child<QAbstractButton>("tunSwitch"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->settings().tun; }));
    // Pending events are handled first, so a note that would be shown late is not missed by the
    // negative check.
    QApplication::processEvents();
    EXPECT_FALSE(visibleText(&window).contains(QStringLiteral("Applies on next connect")));

    // Only a change made while connected gets the note; the state stays connected, since the
    // change waits for the next connect.
    setState(VpnState::connected);
    QTest::mouseClick(child<QAbstractButton>("tunSwitch"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !controller->settings().tun; }));
    EXPECT_TRUE(
        waitUntil([&] { return visibleText(&window).contains(QStringLiteral("Applies on next connect")); }));
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_FALSE(child<QAbstractButton>("tunSwitch")->isChecked());
}

TEST_F(WinHomeTest, ProxyAddressIsCopied) {
    // The address is built from the configured mixed port when no running port is set.
    probe(controller).settings().mixedPort = 7890;
    controller->notifyListeners();
    auto* address = child<QPushButton>("proxyAddress");
    EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1:7890"));
    EXPECT_EQ(address->toolTip(), QStringLiteral("Copy"));
    QTest::mouseClick(address, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("127.0.0.1:7890"));
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("Copied: 127.0.0.1:7890")));
}

TEST_F(WinHomeTest, WhileConnectedTheAddressIsTheRunningPortsAndAChangedPortWaitsBesideIt) {
    auto* address = child<QPushButton>("proxyAddress");
    auto* pending = child<QLabel>("proxyPending");
    // Connected on 7689, then the port changed to 7789: the core still listens on 7689.
    probe(controller).state() = VpnState::connected;
    probe(controller).runningMixedPort() = 7689;
    probe(controller).settings().mixedPort = 7789;
    controller->notifyListeners();
    EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1:7689"));
    // The changed port appears beside the running one, with the note, only while the two differ.
    EXPECT_TRUE(pending->isVisible());
    EXPECT_EQ(pending->text(), QStringLiteral("127.0.0.1:7789 · Applies on next connect"));
    QTest::mouseClick(address, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("127.0.0.1:7689"));
    QTest::qWait(50); // the row lays the new line out
    // The label must be laid out at least as wide as its text needs, or the note would be cut off.
    EXPECT_GE(pending->width(), pending->sizeHint().width());
    // With the variable set, a screenshot of the page is saved into that directory; without it
    // nothing is written.
    if (!qEnvironmentVariableIsEmpty("KARVI_SHOT_DIR"))
        home->grab().save(qEnvironmentVariable("KARVI_SHOT_DIR") + QStringLiteral("/home-pending-port.png"));

    // Running on the configured port: no note.
    probe(controller).runningMixedPort() = 7789;
    controller->notifyListeners();
    EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1:7789"));
    EXPECT_FALSE(pending->isVisible());

    // Disconnected: the configured port, nothing pending.
    probe(controller).state() = VpnState::disconnected;
    // Resetting the running port returns the address to the configured one, 7689 here.
    probe(controller).runningMixedPort().reset();
    probe(controller).settings().mixedPort = 7689;
    controller->notifyListeners();
    EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1:7689"));
    EXPECT_FALSE(pending->isVisible());
}

TEST_F(WinHomeTest, TilesShowTheMonitorsFigures) {
    TrafficMonitor& monitor = home->monitor();
    monitor.upRate = 1536;
    monitor.downRate = 3 * 1048576;
    monitor.upHistory = {0, 1536};
    monitor.downHistory = {0, 3 * 1048576};
    monitor.connectionCount = 4;
    monitor.upTotal = 2048;
    monitor.downTotal = 1073741824;
    // The state is set before the monitor's signal, since the third tile's subtitle follows the
    // connection state.
    setState(VpnState::connected);
    // Tiles read the monitor only when it emits changed, so the fields set above show only after
    // this.
    emit monitor.changed();
    struct Expected {
        const char* label;
        const char* value;
        const char* subtitle;
        bool chart;
    };
    // 1536 B/s shows as "2 KB/s" with no decimal, 3 × 1048576 B/s as "3.0 MB/s", a total of
    // 1073741824 bytes as "1.00 GB" and an upload total of 2048 as "↑ 2 KB".
    const Expected tiles[] = {
        {"Upload", "2 KB/s", "", true},
        {"Download", "3.0 MB/s", "", true},
        {"Active connections", "4", "Connected", false},
        {"Session traffic", "1.00 GB", "↑ 2 KB", false},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(tiles[i].label);
        Stat* stat = tile(i);
        EXPECT_EQ(stat->label(), QString::fromUtf8(tiles[i].label));
        EXPECT_EQ(stat->value(), QString::fromUtf8(tiles[i].value));
        EXPECT_EQ(stat->sparkline()->isVisible(), tiles[i].chart);
        // Subtitles are checked only on the tiles without a chart.
        if (!tiles[i].chart) {
            EXPECT_EQ(stat->subtitleLabel()->text(), QString::fromUtf8(tiles[i].subtitle));
        }
    }
    EXPECT_EQ(tile(0)->sparkline()->values(), (QVector<qint64>{0, 1536}));
    EXPECT_EQ(tile(1)->sparkline()->values(), (QVector<qint64>{0, 3 * 1048576}));
    setState(VpnState::disconnected);
    EXPECT_EQ(tile(2)->subtitleLabel()->text(), QStringLiteral("Not connected"));
}

TEST_F(WinHomeTest, CurrentNodeShowsTheDelayOnlyWhenThereIsAReading) {
    EXPECT_EQ(child<QLabel>("nodeName")->toolTip(), plainToolTip(QStringLiteral("Auto (recommended)")));
    // The name holds markup on purpose: the label must show it as plain text, and the tooltip
    // escapes it through plainToolTip.
    probe(controller).settings().node = QStringLiteral("<b>Tokyo</b> 01");
    controller->notifyListeners();
    EXPECT_EQ(child<QLabel>("nodeName")->toolTip(), plainToolTip(QStringLiteral("<b>Tokyo</b> 01")));
    EXPECT_EQ(child<QLabel>("nodeName")->textFormat(), Qt::PlainText);
    // Without a delay reading for the node, the delay label stays hidden.
    EXPECT_FALSE(child("nodeDelay")->isVisible());
    probe(controller).delays()[QStringLiteral("<b>Tokyo</b> 01")] = 321;
    controller->notifyListeners();
    EXPECT_TRUE(child("nodeDelay")->isVisible());
    EXPECT_EQ(child<QLabel>("nodeDelay")->text(), QStringLiteral("321 ms"));
    EXPECT_EQ(child<DelayText>("nodeDelay")->delay(), 321);

    QTest::mouseClick(child<QPushButton>("allNodes"), Qt::LeftButton);
    QTest::mouseClick(child<QToolButton>("nodesIcon"), Qt::LeftButton);
    // Both the "All nodes" button and the icon ask for the nodes page, hence two.
    EXPECT_EQ(nodesOpened, 2);
}

TEST_F(WinHomeTest, PlanCardShowsNameUsageAndExpiry) {
    EXPECT_EQ(child<QLabel>("planName")->text(), QStringLiteral("No active plan"));
    EXPECT_FALSE(child("planBar")->isVisible());

    struct Case {
        const char* name;
        PlanInfo plan;
        QString shownName;
        int percent;
        QString usage;
    };
    // The first two plan fields add up to the used amount: 512 + 512 = 1024 of 2048 gives "1 KB /
    // 2 KB" and 50%. A limit of 0 gives 0% and the default name, and 4096 over a limit of 1024 is
    // held at 100%.
    const Case cases[] = {
        {"half used",
         {512, 512, 2048, 1900000000, QStringLiteral("Basic")},
         QStringLiteral("Basic"),
         50,
         QStringLiteral("1 KB / 2 KB")},
        {"no limit",
         {1024, 2048, 0, std::nullopt, std::nullopt},
         QStringLiteral("Karvi"),
         0,
         QStringLiteral("3 KB / 0 B")},
        {"over the limit",
         {4096, 0, 1024, std::nullopt, QStringLiteral("Mini")},
         QStringLiteral("Mini"),
         100,
         QStringLiteral("4 KB / 1 KB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe(controller).plan() = c.plan;
        controller->notifyListeners();
        EXPECT_EQ(child<QLabel>("planName")->text(), c.shownName);
        EXPECT_TRUE(child("planBar")->isVisible());
        EXPECT_EQ(child<QProgressBar>("planBar")->value(), c.percent);
        EXPECT_EQ(child<QLabel>("planUsage")->text(), c.usage);
    }
    // The last case has no expiry, shown as an infinity sign.
    EXPECT_EQ(child<QLabel>("planExpiry")->text(), QStringLiteral("Expires: ∞"));
}

TEST_F(WinHomeTest, InTheShellTheMonitorRunsOnlyWhileHomeIsSelectedAndTheWindowShown) {
    // Puts the real home page in the registry so the shell builds a WinHome.
    WinHome::registerAsHomePage();
    // Other tests of this program expect the placeholder home page.
    const std::shared_ptr<void> unregister(
        nullptr, [](void*) { ScreenRegistry::instance().setShellPage(ShellPage::home, {}); });
    QWidget shellWindow;
    auto* shell = new WinShell(*controller, &shellWindow);
    shellWindow.resize(1000, 700);
    shell->resize(shellWindow.size());
    shellWindow.show();
    auto* page = qobject_cast<WinHome*>(shell->page(ShellPage::home));
    ASSERT_NE(page, nullptr);
    TrafficMonitor& monitor = page->monitor();
    ASSERT_TRUE(monitor.timer);
    EXPECT_TRUE(monitor.active);
    EXPECT_TRUE(monitor.timer->isActive());

    // Selecting another page deactivates the monitor and stops its timer.
    shell->select(ShellPage::rules);
    EXPECT_FALSE(monitor.active);
    EXPECT_FALSE(monitor.timer->isActive());
    shell->select(ShellPage::home);
    EXPECT_TRUE(monitor.active);
    EXPECT_TRUE(monitor.timer->isActive());
    // Hiding the window stops the timer even with home selected; showing it starts the timer
    // again.
    shellWindow.hide(); // in the tray
    EXPECT_FALSE(monitor.timer->isActive());
    shellWindow.show();
    EXPECT_TRUE(monitor.timer->isActive());

    // "All nodes" opens the nodes page.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("allNodes")), Qt::LeftButton);
    EXPECT_EQ(shell->current(), ShellPage::nodes);
}

// A refresh must update the widgets in place: the list of children after changing locale, state,
// plan and error is the same list, in the same order, as before.
TEST_F(WinHomeTest, RefreshesUpdateTheExistingWidgets) {
    const QList<QWidget*> before = home->findChildren<QWidget*>();
    probe(controller).settings().locale = QStringLiteral("zh");
    setState(VpnState::connected);
    probe(controller).plan() = PlanInfo{1, 2, 3, std::nullopt, QStringLiteral("P")};
    probe(controller).lastError() = QStringLiteral("x");
    controller->notifyListeners();
    EXPECT_EQ(home->findChildren<QWidget*>(), before);
    EXPECT_TRUE(visibleText(home).contains(QStringLiteral("已连接")));
    EXPECT_TRUE(visibleText(home).contains(QStringLiteral("出站模式")));
}

} // namespace
