/*
 * Tests for the tray service, run on a controller from the connection fixture. The fixture builds
 * the tray on a hidden main window and swaps each outside effect for a recording lambda:
 * information bars, detached launches, process exit and icon loading. That lets each test drive
 * the controller state or the tray's commands, then check the menu, tooltip, icon, window
 * visibility and what was recorded. A hotkey bridge on a method channel lets the hotkey test press
 * the key the way the platform side would.
 */
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

#include "../state/controller_fixture.h"
#include "controller_access.h"
#include "desktop/hotkey_bridge.h"
#include "platform/method_channel.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tray_service.h"
#include "ui/widgets/info_bar.h"

namespace {

// One recorded request for an information bar, kept so that tests can compare the title and the
// content.
struct Shown {
    QString title;
    QString content;
};

// A tray on a controller wired to the core simulator, with a hidden main window, recorded
// information bars, recorded exits and detached launches.
class TrayServiceTest : public ConnectionTest {
protected:
    // The fixture setup must run first because it supplies the controller. The window is created
    // hidden, and the bridge gets its channel before the tray sees it. The tray's init task runs
    // to completion here, so every test starts after the first sync pass.
    void SetUp() override {
        ConnectionTest::SetUp();
        window = createMainWindow(*controller, false);
        bridge.setChannel(&channel);
        TrayServiceDeps deps;
        deps.controller = controller.get();
        deps.window = window.get();
        deps.hotkeyBridge = &bridge;
        // Every bar must be anchored on the window's root view. The request is always recorded,
        // but a real InfoBar is built only when realBars is set; otherwise the tray gets nullptr.
        deps.info = [this](QWidget* context, const QString& title, const QString& content) -> InfoBar* {
            EXPECT_EQ(context, rootViewOf(window.get()));
            shown.append({title, content});
            return realBars ? showInfo(context, title, content, true) : nullptr;
        };
        // Records the launch as one list, program first and then its arguments. It reports success
        // without starting anything.
        deps.startDetached = [this](const QString& program, const QStringList& arguments) {
            launched.append(QStringList{program} + arguments);
            return true;
        };
        // Only records the exit code, so a quit never ends the test process.
        deps.exit = [this](int code) { exits.append(code); };
        // Each load is recorded, including failed ones. Tests use that list to count how many
        // times the tray handed over an icon. The onLoadIcon hook runs in the middle of a pass,
        // which lets a test change the state while the pass is running. With failIcons set, a null
        // QIcon stands in for a load failure.
        deps.loadIcon = [this](const QString& path) {
            loadedIcons.append(path);
            if (onLoadIcon)
                onLoadIcon();
            return failIcons ? QIcon() : QIcon(path);
        };
        tray = std::make_unique<TrayService>(std::move(deps));
        runTask(tray->init());
    }

    // The tray holds a raw pointer to the window, so it is destroyed first. The fixture teardown
    // comes last because both objects depend on its controller.
    void TearDown() override {
        tray.reset();
        window.reset();
        ConnectionTest::TearDown();
    }

    // The menu as "key=label[checked]" lines, the submenu's items after its own line.
    QStringList menuLines() const {
        QStringList lines;
        // This is a std::function rather than a plain lambda because it calls itself for submenus.
        // The submenu's items land right after the line of the item that owns them.
        const std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) {
                    lines << QStringLiteral("-");
                    continue;
                }
                QString line = a->objectName() + QLatin1Char('=') + a->text();
                if (a->isCheckable())
                    line += a->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
                // Each item the menu shows is expected to be enabled, whatever the state.
                EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
                lines << line;
                if (a->menu())
                    walk(a->menu());
            }
        };
        walk(tray->menu());
        return lines;
    }

    // Both fields are written through the probe before a single notification, so the tray's pass
    // sees them together.
    void setState(VpnState state, bool activeTun) {
        probe(controller).state() = state;
        probe(controller).active().tun = activeTun;
        controller->notifyListeners();
    }

    std::unique_ptr<QWidget> window;
    // The name the hotkey bridge's messages travel on; the hotkey test invokes "pressed" on it.
    MethodChannel channel{QStringLiteral("app/hotkey")};
    HotkeyBridge bridge;
    std::unique_ptr<TrayService> tray;
    QList<Shown> shown;
    // Whether the recorded information bars are also shown for real (to reach their buttons).
    bool realBars = false;
    QList<QStringList> launched;
    QList<int> exits;
    QStringList loadedIcons;
    // Makes loadIcon return a null icon, which counts as a failed load.
    bool failIcons = false;
    // Called from inside loadIcon after the path is recorded, so it runs during a sync pass.
    std::function<void()> onLoadIcon;
};

// The checks on the two connection items follow the running connection, not the TUN setting. In
// the second case the state is connected, activeTun is false and the setting is true, so
// "sysproxy" is checked and "tun" is not. In the fourth case, connecting with activeTun true
// checks neither, because nothing is connected yet.
TEST_F(TrayServiceTest, MenuFollowsStateTunModeAndLanguage) {
    struct Case {
        const char* locale;
        VpnState state;
        bool activeTun;
        bool tunSetting;
        ProxyMode mode;
        std::vector<const char*> lines;
    } cases[] = {
        {"zh",
         VpnState::disconnected,
         false,
         false,
         ProxyMode::rule,
         {"show=显示主界面", "-", "sysproxy=系统代理 [ ]", "tun=TUN 模式代理 [ ]", "-", "mode=代理模式",
          "mode_rule=规则 [x]", "mode_global=全局 [ ]", "mode_direct=直连 [ ]", "nodes=节点", "-",
          "quit=退出"}},
        {"en",
         VpnState::connected,
         false,
         true,
         ProxyMode::global,
         // the TUN setting changed after connecting: the running connection decides
         {"show=Show window", "-", "sysproxy=System proxy [x]", "tun=TUN mode [ ]", "-", "mode=Proxy mode",
          "mode_rule=Rule [ ]", "mode_global=Global [x]", "mode_direct=Direct [ ]", "nodes=Nodes", "-",
          "quit=Quit"}},
        {"en",
         VpnState::connected,
         true,
         false,
         ProxyMode::direct,
         {"show=Show window", "-", "sysproxy=System proxy [ ]", "tun=TUN mode [x]", "-", "mode=Proxy mode",
          "mode_rule=Rule [ ]", "mode_global=Global [ ]", "mode_direct=Direct [x]", "nodes=Nodes", "-",
          "quit=Quit"}},
        {"en",
         VpnState::connecting,
         true,
         true,
         ProxyMode::rule,
         {"show=Show window", "-", "sysproxy=System proxy [ ]", "tun=TUN mode [ ]", "-", "mode=Proxy mode",
          "mode_rule=Rule [x]", "mode_global=Global [ ]", "mode_direct=Direct [ ]", "nodes=Nodes", "-",
          "quit=Quit"}},
    };
    // The settings are written before setState because setState is what notifies the tray. The
    // menu is then rebuilt from all five inputs together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        probe(controller).settings().locale = QString::fromLatin1(c.locale);
        probe(controller).settings().tun = c.tunSetting;
        probe(controller).settings().mode = c.mode;
        setState(c.state, c.activeTun);
        QStringList expected;
        for (const char* line : c.lines)
            expected << QString::fromUtf8(line);
        EXPECT_EQ(menuLines(), expected);
    }
}

// Right after init, the tooltip starts with the product name and the off icon is in place.
TEST_F(TrayServiceTest, IconTooltipAndFailedIconsRetried) {
    EXPECT_TRUE(tray->trayIcon().toolTip().startsWith(QStringLiteral("Karvi — ")));
    EXPECT_EQ(tray->currentIcon(), TrayService::iconPath(false));
    EXPECT_FALSE(tray->trayIcon().icon().pixmap(16, 16).isNull()) << "the off icon renders";

    loadedIcons.clear();
    setState(VpnState::connected, false);
    setState(VpnState::connected, false); // unchanged: not handed over again
    // Only one load happens for two identical notifications. The second pass finds the on icon
    // already current.
    EXPECT_EQ(loadedIcons, QStringList{TrayService::iconPath(true)});
    EXPECT_FALSE(tray->trayIcon().icon().pixmap(24, 24).isNull()) << "the on icon renders";

    // The stopping state needs the off icon, but loading it fails, so the tray keeps no current
    // icon.
    failIcons = true;
    setState(VpnState::stopping, false);
    EXPECT_FALSE(tray->currentIcon().has_value());
    failIcons = false;
    // With no current icon, the disconnected state loads the off path again instead of treating it
    // as unchanged. That makes three loads in all since the clear: on, the failed one, and the
    // retry.
    setState(VpnState::disconnected, false);
    EXPECT_EQ(tray->currentIcon(), TrayService::iconPath(false));
    EXPECT_EQ(loadedIcons.size(), 3);
}

// Signed in, the tooltip joins the state, the mode and, if known, the node with " · ". Signed out
// it is the bare name. The locale changes the words, as in the zh connecting case.
TEST_F(TrayServiceTest, TooltipSaysTheStateTheModeAndTheNode) {
    probe(controller).loadNodesFromCache();
    const QString jp = QStringLiteral("🇯🇵 日本 02");
    struct Case {
        const char* locale;
        VpnState state;
        ProxyMode mode;
        std::optional<QString> node;
        bool signedIn;
        QString tip;
    } cases[] = {
        {"en", VpnState::disconnected, ProxyMode::rule, std::nullopt, true,
         QStringLiteral("Karvi — Not connected · Rule")},
        {"en", VpnState::connected, ProxyMode::global, jp, true,
         QStringLiteral("Karvi — Connected · Global · ") + jp},
        {"zh", VpnState::connecting, ProxyMode::direct, jp, true,
         QStringLiteral("Karvi — 连接中… · 直连 · ") + jp},
        {"en", VpnState::disconnected, ProxyMode::rule, jp, false, QStringLiteral("Karvi")},
    };
    // The fixture's session is saved so it can be put back in each case and after the loop.
    const std::optional<Session> session = controller->session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip.toStdString());
        probe(controller).settings().locale = QString::fromLatin1(c.locale);
        probe(controller).settings().mode = c.mode;
        probe(controller).settings().node = c.node;
        probe(controller).session() = c.signedIn ? session : std::nullopt;
        setState(c.state, false);
        EXPECT_EQ(tray->trayIcon().toolTip(), c.tip);
    }
    // A node chosen elsewhere reaches the tooltip without a change of state.
    probe(controller).session() = session;
    probe(controller).settings().node.reset();
    probe(controller).groupNow().insert(controller->mainGroup(), jp);
    controller->notifyListeners(ControllerChange::lists);
    EXPECT_TRUE(tray->trayIcon().toolTip().endsWith(jp));
}

// A subscription of 40 nodes puts the current node-35 past the first kTrayNodes (30). That forces
// it to be appended after them.
TEST_F(TrayServiceTest, NodesSubmenuListsTheFirstNodesAndChoosesOne) {
    dir.write(QStringLiteral("profile.yaml"), generatedSubscription(40));
    probe(controller).loadNodesFromCache();
    probe(controller).settings().locale = QStringLiteral("en");
    probe(controller).groupNow().insert(controller->mainGroup(), QStringLiteral("node-35"));
    controller->notifyListeners();
    QAction* item = tray->menu()->findChild<QAction*>(QStringLiteral("nodes"));
    ASSERT_NE(item, nullptr);
    QMenu* nodes = item->menu();
    ASSERT_NE(nodes, nullptr);
    // The submenu stays empty until aboutToShow fires. Emitting the signal by hand fills it, just
    // as opening it would.
    EXPECT_TRUE(nodes->actions().isEmpty()); // filled only when it opens
    emit nodes->aboutToShow();

    // The first 30 in the group's order, the current one after them, then "More…".
    QStringList names;
    QStringList checked;
    for (QAction* a : nodes->actions()) {
        if (a->objectName() != QLatin1String("node"))
            continue;
        names << a->data().toString();
        if (a->isChecked())
            checked << a->data().toString();
    }
    // That makes 31 node items: node-1 to node-30 in the group's order, then node-35. Only node-35
    // is checked.
    ASSERT_EQ(names.size(), TrayService::kTrayNodes + 1);
    EXPECT_EQ(names.first(), QStringLiteral("node-1"));
    EXPECT_EQ(names[TrayService::kTrayNodes - 1], QStringLiteral("node-30"));
    EXPECT_EQ(names.last(), QStringLiteral("node-35"));
    EXPECT_EQ(checked, QStringList{QStringLiteral("node-35")});
    QAction* more = nodes->findChild<QAction*>(QStringLiteral("nodes_more"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("More…"));
    EXPECT_EQ(nodes->actions().last(), more);

    // Choosing one: stored as the node of the next connect (no core runs), shown checked next time.
    nodes->actions()[1]->trigger();
    ASSERT_TRUE(waitUntil([&] { return controller->settings().node == QStringLiteral("node-2"); }));
    // The submenu is looked up again through the "nodes" item rather than reused before filling it
    // a second time.
    nodes = tray->menu()->findChild<QAction*>(QStringLiteral("nodes"))->menu();
    emit nodes->aboutToShow();
    EXPECT_TRUE(nodes->actions()[1]->isChecked());
    EXPECT_FALSE(nodes->actions()[0]->isChecked());
    // node-2 is within the first 30, so no current node is appended. The 30 node items come with
    // two other actions, and "More…" is the last one.
    EXPECT_EQ(nodes->actions().size(), TrayService::kTrayNodes + 2); // the current is among the 30

    // "More…" brings the window up.
    window->hide();
    nodes->findChild<QAction*>(QStringLiteral("nodes_more"))->trigger();
    EXPECT_TRUE(window->isVisible());
}

// Two notifications arrive while the first pass is inside loadIcon. They must not start nested
// passes; they must cause exactly one more pass once the first ends. synced is emitted once for
// the whole run.
TEST_F(TrayServiceTest, ChangesDuringAPassCauseExactlyOneMorePass) {
    QSignalSpy passes(tray.get(), &TrayService::synced);
    loadedIcons.clear();
    int nested = 0;
    // The nested counter makes only the first icon load change the state. Without it, the extra
    // pass would change the state again and never settle.
    onLoadIcon = [&] {
        if (nested++ == 0) {
            // Two notifications while the first pass runs: the state moves on twice.
            probe(controller).state() = VpnState::stopping;
            controller->notifyListeners();
            probe(controller).state() = VpnState::disconnected;
            controller->notifyListeners();
        }
    };
    setState(VpnState::connected, false);
    // The first pass showed "on"; one more pass showed the latest state.
    EXPECT_EQ(loadedIcons, (QStringList{TrayService::iconPath(true), TrayService::iconPath(false)}));
    EXPECT_EQ(passes.count(), 1);
    EXPECT_EQ(tray->currentIcon(), TrayService::iconPath(false));
    // The flags are clear again: the next notification runs a pass.
    setState(VpnState::connected, false);
    EXPECT_EQ(passes.count(), 2);
}

// While preventClose holds, close() is refused and the window is only hidden. Nothing disconnects
// and nothing exits. The "show" item brings the window back.
TEST_F(TrayServiceTest, ClosingTheWindowHidesIt) {
    window->show();
    ASSERT_TRUE(tray->preventClose());
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_TRUE(exits.isEmpty());
    runTask(tray->onTrayMenuItemClick(QStringLiteral("show")));
    EXPECT_TRUE(window->isVisible());
}

// With no session, every command that would connect shows the window and one bar with the sign-in
// title. The title is in zh because the fixture's locale is used as it is.
TEST_F(TrayServiceTest, CommandsThatNeedAnAccountExplainAfterShowingTheWindow) {
    probe(controller).session().reset();
    for (const char* key : {"sysproxy", "tun"}) {
        SCOPED_TRACE(key);
        window->hide();
        shown.clear();
        // The tray flips the check itself on a click; the following pass puts it back.
        QAction* item = tray->menu()->findChild<QAction*>(QString::fromLatin1(key));
        ASSERT_NE(item, nullptr);
        // This mimics the check that a checkable QAction toggles on a click before the command
        // runs. The test then expects the tray's following pass to clear it again.
        item->setChecked(true);
        runTask(tray->onTrayMenuItemClick(QString::fromLatin1(key)));
        EXPECT_TRUE(window->isVisible());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("请先登录"));
        EXPECT_FALSE(tray->menu()->findChild<QAction*>(QString::fromLatin1(key))->isChecked());
    }
    window->hide();
    shown.clear();
    // The hotkey path does the same: it shows the bar and stays disconnected.
    runTask(tray->toggleConnection());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("请先登录"));
    EXPECT_EQ(controller->state(), VpnState::disconnected);
}

TEST_F(TrayServiceTest, FailedConnectShowsWindowAndTheReason) {
    // Pointing the core path at a missing file makes any connect fail. Both the hotkey toggle and
    // the system proxy item, which connects from disconnected, report the failure in a bar.
    qputenv("KARVI_CORE_PATH", "/nonexistent/karvi-core");
    probe(controller).settings().locale = QStringLiteral("en");
    runTask(tray->toggleConnection());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Failed to connect"));
    EXPECT_FALSE(shown[0].content.isEmpty());
    EXPECT_EQ(controller->state(), VpnState::disconnected);

    shown.clear();
    window->hide();
    runTask(tray->onTrayMenuItemClick(QStringLiteral("sysproxy")));
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Failed to connect"));
}

TEST_F(TrayServiceTest, TunWithoutRightsOffersToConnectWithoutTun) {
    // Real bars are needed here because the offer to connect without TUN is a button on the bar.
    realBars = true;
    probe(controller).settings().locale = QStringLiteral("en");
    // From the hotkey (the TUN setting on) and from the tray's TUN item alike.
    const std::function<QCoro::Task<void>()> commands[] = {
        [&] { return tray->toggleConnection(); },
        [&] { return tray->onTrayMenuItemClick(QStringLiteral("tun")); },
    };
    for (const auto& command : commands) {
        probe(controller).settings().tun = true;
        window->hide();
        shown.clear();
        // Each command starts with the TUN setting on. The fixture is left as it is for these runs
        // and refuses TUN, so both commands end in the tunNeedsAdmin failure.
        runTask(command(), 30s);
        EXPECT_TRUE(window->isVisible());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("Failed to connect"));
        EXPECT_EQ(shown[0].content, AppStrings::en().tunNeedsAdmin);
        EXPECT_EQ(controller->state(), VpnState::disconnected);
        const QList<InfoBar*> bars = window->findChildren<InfoBar*>();
        ASSERT_FALSE(bars.isEmpty());
        InfoBar* bar = bars.last();
        ASSERT_NE(bar->actionButton(), nullptr);
        EXPECT_EQ(bar->actionButton()->text(), AppStrings::en().connectWithoutTun);

        // The bar's button connects without TUN through the system proxy on the mixed port. The
        // TUN setting stays on.
        QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::connected; }, 30s));
        EXPECT_FALSE(controller->activeTun());
        EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);
        EXPECT_TRUE(controller->settings().tun); // kept for a later connect with rights
        // Disconnecting resets the state so the next command starts from disconnected.
        runTask(controller->disconnect(), 30s);
    }

    // A failure of another kind offers nothing.
    qputenv("KARVI_CORE_PATH", "/nonexistent/karvi-core");
    // With TUN off, the missing core is the only failure. Its bar carries no action button.
    probe(controller).settings().tun = false;
    shown.clear();
    runTask(tray->toggleConnection(), 30s);
    ASSERT_EQ(shown.size(), 1);
    const QList<InfoBar*> bars = window->findChildren<InfoBar*>();
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_EQ(bars.last()->actionButton(), nullptr);
}

TEST_F(TrayServiceTest, HotkeyTogglesAndIsIgnoredWhileBusy) {
    // The press arrives through the method channel, as the platform hotkey would send it.
    const auto press = [&] { channel.invokeApp(QStringLiteral("pressed"), QVariant()); };
    press();
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::connected; }));
    EXPECT_EQ(tray->currentIcon(), TrayService::iconPath(true));
    EXPECT_NE(proxy->pointsAt, 0);

    // Forcing the busy states by hand makes each press arrive mid-transition. Both presses must be
    // ignored.
    probe(controller).state() = VpnState::stopping; // a disconnect under way elsewhere
    press();
    probe(controller).state() = VpnState::connecting;
    press();
    // Neither press started a teardown or a second core: the connection is still whole.
    waitUntil([] { return false; }, 300ms);
    // The real state is restored, so the last press toggles a live connection off.
    probe(controller).state() = VpnState::connected;
    EXPECT_TRUE(controller->api() != nullptr);
    EXPECT_NE(proxy->pointsAt, 0);
    EXPECT_EQ(proxy->calls.count(QStringLiteral("disable")), 0);

    press();
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::disconnected; }));
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_EQ(tray->currentIcon(), TrayService::iconPath(false));
    // No bar appears for a successful toggle in either direction.
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(TrayServiceTest, SysproxyAndTunItemsConnectSwitchAndDisconnect) {
    // The fixture is told the process has rights, so TUN connects succeed here.
    elevated = true;
    runTask(tray->onTrayMenuItemClick(QStringLiteral("sysproxy")));
    ASSERT_EQ(controller->state(), VpnState::connected);
    EXPECT_FALSE(controller->activeTun());
    // Index 2 is the system proxy line: show, separator, sysproxy, tun.
    EXPECT_EQ(menuLines()[2], QStringLiteral("sysproxy=系统代理 [x]"));

    // The checked item disconnects.
    runTask(tray->onTrayMenuItemClick(QStringLiteral("sysproxy")));
    EXPECT_EQ(controller->state(), VpnState::disconnected);

    // TUN from disconnected connects with TUN; then system proxy switches back over a reconnect.
    runTask(tray->onTrayMenuItemClick(QStringLiteral("tun")));
    ASSERT_EQ(controller->state(), VpnState::connected);
    EXPECT_TRUE(controller->activeTun());
    EXPECT_TRUE(controller->settings().tun);
    EXPECT_EQ(menuLines()[3], QStringLiteral("tun=TUN 模式代理 [x]"));
    runTask(tray->onTrayMenuItemClick(QStringLiteral("sysproxy")));
    ASSERT_EQ(controller->state(), VpnState::connected);
    EXPECT_FALSE(controller->activeTun());
    EXPECT_FALSE(controller->settings().tun);
    EXPECT_NE(proxy->pointsAt, 0);
    EXPECT_TRUE(shown.isEmpty());
}

// Each mode item writes the mode setting. An unknown key leaves the mode alone and does not exit.
TEST_F(TrayServiceTest, ModeItemsSetTheMode) {
    runTask(tray->onTrayMenuItemClick(QStringLiteral("mode_global")));
    EXPECT_EQ(controller->settings().mode, ProxyMode::global);
    runTask(tray->onTrayMenuItemClick(QStringLiteral("mode_direct")));
    EXPECT_EQ(controller->settings().mode, ProxyMode::direct);
    runTask(tray->onTrayMenuItemClick(QStringLiteral("mode_rule")));
    EXPECT_EQ(controller->settings().mode, ProxyMode::rule);
    runTask(tray->onTrayMenuItemClick(QStringLiteral("no_such_item")));
    EXPECT_EQ(controller->settings().mode, ProxyMode::rule);
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(TrayServiceTest, QuitRunsOnceTearsDownAndClosesTheWindow) {
    runTask(tray->toggleConnection());
    ASSERT_EQ(controller->state(), VpnState::connected);
    window->show();

    // Two quick quits and a late install launch: one exit, no launch.
    QString first;
    QString second;
    // Both quits start without being awaited. The second finds a quit already under way and
    // finishes at once, while the first finishes after the teardown.
    test_support::inBackground(tray->quit(), &first, QStringLiteral("done"));
    test_support::inBackground(tray->quit(), &second, QStringLiteral("done"));
    EXPECT_EQ(second, QStringLiteral("done")) << "the second quit returns at once";
    ASSERT_TRUE(waitUntil([&] { return first == QStringLiteral("done"); }));
    // A quitAndRun after a quit launches nothing, and there is still a single exit.
    runTask(tray->quitAndRun(QStringLiteral("/tmp/setup.exe"), {QStringLiteral("/VERYSILENT")}));

    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(proxy->pointsAt, 0);
    // After quit the tray icon and the window are hidden. preventClose no longer holds, so the
    // window can close.
    EXPECT_FALSE(tray->trayIcon().isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tray->preventClose());
}

TEST_F(TrayServiceTest, QuitAndRunLaunchesDetachedOnceAndKeepsTheWindow) {
    runTask(tray->toggleConnection());
    ASSERT_EQ(controller->state(), VpnState::connected);
    window->show();
    // quitAndRun hands the program and its arguments to startDetached exactly once and exits with
    // 0. It leaves the window visible. The later quit adds no second exit.
    runTask(tray->quitAndRun(QStringLiteral("/tmp/setup.exe"),
                             {QStringLiteral("/VERYSILENT"), QStringLiteral("/NORESTART")}));
    runTask(tray->quit());
    EXPECT_EQ(launched,
              QList<QStringList>{(QStringList{QStringLiteral("/tmp/setup.exe"), QStringLiteral("/VERYSILENT"),
                                              QStringLiteral("/NORESTART")})});
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
