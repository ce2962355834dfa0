// The real root view, sign-in screen and home page driven with QTest against karvi-panel-sim and
// karvi-core-sim: signing in (plain, two-step, a rejected code ending the challenge), connecting with
// the switch, traffic in the tiles, disconnecting, a connect failure and a core that dies.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "core/core_manager.h"
#include "end_to_end_fixture.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "state/login_flow.h"
#include "stats/traffic_monitor.h"
#include "temp_data_dir.h"
#include "ui/home/win_home.h"
#include "ui/login/win_login.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/win_shell.h"
#include "ui/widgets/format.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/stat.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// Collects the text of every visible QLabel under root, searching recursively, and joins them with
// newlines, so a check such as "Download\n0\nB/s" matches three adjacent visible labels (a title,
// a value and a unit) in that order.
QString visibleText(QWidget* root) {
    QStringList texts;
    // isVisible is false for a label whose ancestor is hidden, so the text of hidden steps and
    // pages stays out of the result.
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    return texts.join(u'\n');
}

// The end-to-end set-up (both simulators, the controller) with the real root view on top, in English.
class UiEndToEnd : public EndToEnd {
protected:
    // The accounts fixture gives the panel simulator the accounts that the tests sign in with.
    UiEndToEnd()
        : EndToEnd(QStringLiteral(KARVI_FIXTURES_DIR "/ui/accounts.json")) {}

    void SetUp() override {
        EndToEnd::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check keeps
        // the root from being built on a half-made fixture.
        if (HasFatalFailure())
            return;
        // English is set before the root is created and the panel language is synced, so the
        // labels match the English literals used by the tests.
        probe(controller).settings().locale = QStringLiteral("en");
        probe(controller).syncPanelLanguage();
        // Both pages are registered before KarviApp is constructed below.
        WinLogin::registerAsSignIn();
        WinHome::registerAsHomePage();
        root = std::make_unique<KarviApp>(*controller, nullptr, std::make_shared<FakeProcessRunner>());
        root->resize(1000, 760);
        root->show();
        // The test stops here unless the root settles on the sign-in page within waitUntil's
        // default timeout.
        ASSERT_TRUE(waitUntil([&] { return root->currentPage() == KarviApp::Page::signIn; }));
    }
    void TearDown() override {
        // The root takes the controller by reference, so it is destroyed before the base TearDown
        // so that it never outlives the controller.
        root.reset();
        EndToEnd::TearDown();
    }

    WinLogin* login() { return root->findChild<WinLogin*>(); }
    WinHome* home() { return root->findChild<WinHome*>(); }
    // Looks a widget up by object name anywhere below parent; a null parent or a missing widget
    // records a non-fatal failure naming the object and returns nullptr.
    template <typename T> T* in(QWidget* parent, const char* name) {
        T* widget = parent ? parent->findChild<T*>(QLatin1String(name)) : nullptr;
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The ASSERT returns only from this helper, so a missing sign-in page ends the helper but not
    // the calling test.
    void typePassword(const QString& email, const QString& password) {
        ASSERT_NE(login(), nullptr);
        QTest::keyClicks(in<QLineEdit>(login(), "email"), email);
        QTest::keyClicks(in<QLineEdit>(login(), "password"), password);
        QTest::mouseClick(in<QPushButton>(login(), "signIn"), Qt::LeftButton);
    }
    void expectShellWithHome() {
        // Signing in goes through the panel simulator, hence the longer 15 s limit.
        ASSERT_TRUE(waitUntil([&] { return root->currentPage() == KarviApp::Page::shell; }, 15s));
        ASSERT_TRUE(waitUntil([&] { return home() && home()->isVisible(); }));
        // The subscription arrives in the background.
        ASSERT_TRUE(waitUntil([&] { return !controller->nodes().isEmpty(); }, 15s));
    }
    QAbstractButton* connectSwitch() { return in<QAbstractButton>(home(), "connectSwitch"); }
    void connectWithTheSwitch() {
        QTest::mouseClick(connectSwitch(), Qt::LeftButton);
        // The wait covers both the controller state and the switch being enabled, so the isChecked
        // check runs only after the home page has caught up with the connected state.
        ASSERT_TRUE(waitUntil(
            [&] { return controller->state() == VpnState::connected && connectSwitch()->isEnabled(); }, 30s));
        EXPECT_TRUE(connectSwitch()->isChecked());
    }

    // Created in SetUp and released first in TearDown.
    std::unique_ptr<KarviApp> root;
};

TEST_F(UiEndToEnd, SignInConnectSeeTrafficInTheTilesAndDisconnect) {
    typePassword(QStringLiteral("plain@ui.test"), QStringLiteral("pw-ui-Plain1"));
    expectShellWithHome();
    EXPECT_TRUE(visibleText(home()).contains(QStringLiteral("Basic"))); // the plan
    connectWithTheSwitch();
    // Once connected, the fake system proxy points at the mixed port; after the disconnect below
    // it reads 0.
    EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);

    // Traffic through the mixed port; the monitor's samples reach the tiles.
    SizedWeb web(QStringLiteral("127.0.0.1"), 40000);
    // Routing the request through the HTTP proxy at the mixed port sends the download through the
    // core, where the traffic monitor can count it.
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                   controller->settings().mixedPort));
    // The first sample is taken before the download and the second after all 40000 body bytes have
    // arrived. downTotal must exceed 40000 because the response headers add bytes on top of the
    // body.
    runTask(home()->monitor()._sample());
    std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(web.url())));
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() >= 40000; }, 10s));
    runTask(home()->monitor()._sample());
    EXPECT_GE(home()->monitor().connectionCount, 1);
    EXPECT_GT(home()->monitor().downTotal, 40000);
    // tile3 shows session traffic, tile1 the download rate and tile2 the active connections. Each
    // check requires the value label after the title to be something other than 0.
    const QString session = visibleText(in<QWidget>(home(), "tile3"));
    EXPECT_TRUE(session.contains(QStringLiteral("Session traffic\n"))) << session.toStdString();
    EXPECT_FALSE(session.contains(QStringLiteral("Session traffic\n0\nB"))) << session.toStdString();
    const QString download = visibleText(in<QWidget>(home(), "tile1"));
    EXPECT_FALSE(download.contains(QStringLiteral("Download\n0\nB/s"))) << download.toStdString();
    EXPECT_FALSE(
        visibleText(in<QWidget>(home(), "tile2")).contains(QStringLiteral("Active connections\n0\n")));

    // A second click on the switch disconnects.
    QTest::mouseClick(connectSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::disconnected; }, 30s));
    EXPECT_FALSE(connectSwitch()->isChecked());
    EXPECT_EQ(proxy->pointsAt, 0);
}

TEST_F(UiEndToEnd, TwoStepSignInWithTheAuthenticatorCode) {
    typePassword(QStringLiteral("twostep@ui.test"), QStringLiteral("pw-ui-Two2"));
    // The code box appears only after the simulator accepts the password for the two-step account.
    ASSERT_TRUE(waitUntil([&] { return login()->codeBox() && login()->codeBox()->isVisible(); }, 15s));
    QTest::keyClicks(login()->codeBox(), QStringLiteral("123456")); // the sixth digit submits
    expectShellWithHome();
    EXPECT_EQ(controller->session()->email, QStringLiteral("twostep@ui.test"));
}

TEST_F(UiEndToEnd, ARejectedCodeThatEndsTheChallengeShowsThePasswordStepAgain) {
    typePassword(QStringLiteral("twostep@ui.test"), QStringLiteral("pw-ui-Two2"));
    ASSERT_TRUE(waitUntil([&] { return login()->codeBox() && login()->codeBox()->isVisible(); }, 15s));
    // Waiting until the flow is idle before each code keeps the second code from being typed while
    // the first is still being checked. Once the second code is rejected, the challenge ends and
    // the sign-in page returns to the email and password step.
    for (const char* wrong : {"000000", "999999"}) {
        ASSERT_TRUE(waitUntil([&] { return !login()->flow().busy; }));
        QTest::keyClicks(login()->codeBox(), QString::fromLatin1(wrong));
        ASSERT_TRUE(waitUntil([&] { return !login()->flow().busy; }, 15s));
    }
    EXPECT_TRUE(in<QLineEdit>(login(), "email")->isVisible());
    EXPECT_TRUE(visibleText(root.get()).contains(QStringLiteral("too many attempts")));
    EXPECT_EQ(root->currentPage(), KarviApp::Page::signIn);
    EXPECT_FALSE(controller->session().has_value());
}

TEST_F(UiEndToEnd, AConnectFailureIsShownAndTheSwitchStaysOff) {
    typePassword(QStringLiteral("plain@ui.test"), QStringLiteral("pw-ui-Plain1"));
    expectShellWithHome();
    // Holding the mixed port on localhost makes the connect fail. For a mixedPort of 7890, the
    // wait looks for "Local proxy port 7890" among the visible labels.
    QTcpServer taken;
    ASSERT_TRUE(
        taken.listen(QHostAddress::LocalHost, static_cast<quint16>(controller->settings().mixedPort)));
    QTest::mouseClick(connectSwitch(), Qt::LeftButton);
    const QString port = QString::number(controller->settings().mixedPort);
    ASSERT_TRUE(waitUntil(
        [&] { return visibleText(root.get()).contains(QStringLiteral("Local proxy port ") + port); }, 30s));
    EXPECT_TRUE(visibleText(root.get()).contains(QStringLiteral("Failed to connect")));
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(connectSwitch()->isChecked());
    EXPECT_TRUE(connectSwitch()->isEnabled());
    // A failed connect leaves no core process running.
    EXPECT_EQ(core->process(), nullptr);
}

TEST_F(UiEndToEnd, TunWithoutRightsOffersToConnectWithoutTun) {
    // Without elevated rights, the TUN setting enabled after sign-in makes the connect fail with
    // the tunNeedsAdmin error.
    elevated = false;
    typePassword(QStringLiteral("plain@ui.test"), QStringLiteral("pw-ui-Plain1"));
    expectShellWithHome();
    probe(controller).settings().tun = true;
    QTest::mouseClick(connectSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !root->findChildren<InfoBar*>().isEmpty(); }, 30s));
    // Several info bars can exist at once; the test checks the last one found.
    InfoBar* bar = root->findChildren<InfoBar*>().last();
    EXPECT_TRUE(bar->isError());
    EXPECT_EQ(bar->content(), AppStrings::en().tunNeedsAdmin);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    ASSERT_NE(bar->actionButton(), nullptr);
    EXPECT_EQ(bar->actionButton()->text(), AppStrings::en().connectWithoutTun);

    QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::connected; }, 30s));
    EXPECT_FALSE(controller->activeTun());
    EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);
    // Connecting without TUN leaves the setting itself on; only the active connection runs without
    // TUN.
    EXPECT_TRUE(controller->settings().tun);
    EXPECT_TRUE(connectSwitch()->isChecked());

    // Other failures offer nothing of the kind.
    runTask(controller->disconnect(), 30s);
    // TUN is turned off and the old bars are deleted, so the next wait sees only the bar from the
    // new port failure.
    probe(controller).settings().tun = false;
    for (InfoBar* old : root->findChildren<InfoBar*>())
        delete old;
    QTcpServer taken;
    ASSERT_TRUE(
        taken.listen(QHostAddress::LocalHost, static_cast<quint16>(controller->settings().mixedPort)));
    QTest::mouseClick(connectSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !root->findChildren<InfoBar*>().isEmpty(); }, 30s));
    // The port-in-use error bar has no action button, unlike the TUN error bar.
    EXPECT_EQ(root->findChildren<InfoBar*>().last()->actionButton(), nullptr);
}

TEST_F(UiEndToEnd, AnUnexpectedCoreExitShowsTheBanner) {
    typePassword(QStringLiteral("plain@ui.test"), QStringLiteral("pw-ui-Plain1"));
    expectShellWithHome();
    connectWithTheSwitch();
    ASSERT_NE(core->process(), nullptr);
    ::kill(static_cast<pid_t>(core->process()->processId()), SIGSEGV);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::disconnected; }, 10s));
    QWidget* banner = in<QWidget>(home(), "errorBanner");
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_TRUE(visibleText(banner).contains(QStringLiteral("The core exited unexpectedly")));
    EXPECT_FALSE(connectSwitch()->isChecked());
    // Closing the banner both hides it and clears the controller's last error.
    QTest::mouseClick(in<QAbstractButton>(banner, "closeBanner"), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(controller->lastError().has_value());
}

} // namespace
