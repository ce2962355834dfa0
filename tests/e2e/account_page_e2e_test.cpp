// The account page against both simulators: the port field, the hotkey capture box, the LAN access
// line, the fake-IP range and custom bypass editors with their overlap message, and signing out.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "controller_access.h"
#include "desktop/hotkey_bridge.h"
#include "end_to_end_fixture.h"
#include "fake_hotkey_native.h"
#include "fake_process_runner.h"
#include "platform/method_channel.h"
#include "ui/account/account_editors.h"
#include "ui/account/win_account.h"
#include "ui/home/win_home.h"
#include "ui/login/win_login.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/win_shell.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/toggle_switch.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

class AccountPage : public EndToEnd {
protected:
    void signIn() {
        const auto challenge = runTask(
            controller->login(QStringLiteral("e2e@example.test"), QStringLiteral("pw-e2e-Secret9")), 30s);
        ASSERT_FALSE(challenge.has_value());
        ASSERT_TRUE(controller->session().has_value());
        probe(controller).settings().locale = QStringLiteral("en");
    }
    void build() {
        auto* layout = new QVBoxLayout(&window);
        page = new WinAccount(*controller, {}, &window);
        layout->addWidget(page);
        window.resize(900, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
    }
    // The newest info bar's title and whether it is an error; ("", false) when none came.
    std::pair<QString, bool> lastBar() {
        const QList<InfoBar*> bars = window.findChildren<InfoBar*>();
        if (bars.isEmpty())
            return {};
        return {bars.last()->title(), bars.last()->isError()};
    }
    void clearBars() {
        for (InfoBar* bar : window.findChildren<InfoBar*>())
            delete bar;
    }
    // Waits for the first info bar after an action.
    std::pair<QString, bool> nextBar() {
        waitUntil([&] { return !window.findChildren<InfoBar*>().isEmpty(); }, 5s);
        auto bar = lastBar();
        clearBars();
        return bar;
    }

    QWidget window;
    WinAccount* page = nullptr;
    const AppStrings& s = AppStrings::en();
};

TEST_F(AccountPage, PortFieldSavesValidPortsAndRefusesTheRest) {
    signIn();
    build();
    PortBox* box = page->portBox();
    EXPECT_EQ(box->text(), QString::number(controller->settings().mixedPort));
    EXPECT_EQ(box->placeholderText(), QStringLiteral("7689"));

    struct Case {
        QString text;
        QString message;
        bool error;
        int port; // the stored port afterwards
    };
    const Case cases[] = {
        {QStringLiteral(" 8000 "), s.accountPort + QStringLiteral(": 8000"), false, 8000},
        {QStringLiteral("1023"), AppController::invalidMixedPortText(s), true, 8000},
        {QStringLiteral("65536"), AppController::invalidMixedPortText(s), true, 8000},
        {QStringLiteral("9689"), AppController::invalidMixedPortText(s), true, 8000},
        {QStringLiteral("80a0"), AppController::invalidMixedPortText(s), true, 8000},
        {QString(), s.accountPort + QStringLiteral(": 7689"), false, 7689},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        box->setText(c.text);
        QTest::keyClick(box, Qt::Key_Return);
        const auto [title, error] = nextBar();
        EXPECT_EQ(title, c.message);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(controller->settings().mixedPort, c.port);
    }

    // The current port, and the same text again (Enter, then leaving the field), do nothing.
    box->setText(QStringLiteral("7689"));
    QTest::keyClick(box, Qt::Key_Return);
    box->setText(QStringLiteral("8100"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(nextBar().first, s.accountPort + QStringLiteral(": 8100"));
    probe(controller).settings().mixedPort = 8200; // changed elsewhere; the field still holds 8100
    box->submit();
    QTest::qWait(100);
    EXPECT_TRUE(window.findChildren<InfoBar*>().isEmpty());
    EXPECT_EQ(controller->settings().mixedPort, 8200);
}

TEST_F(AccountPage, PortSavedWhileConnectedAppliesOnNextConnectOrWhenReconnectingNow) {
    signInAndConnect();
    probe(controller).settings().locale = QStringLiteral("en");
    build();
    const int running = controller->settings().mixedPort;
    const int next = running == 8000 ? 8001 : 8000;
    page->portBox()->setText(QString::number(next));
    QTest::keyClick(page->portBox(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !window.findChildren<InfoBar*>().isEmpty(); }, 5s));
    InfoBar* bar = window.findChildren<InfoBar*>().last();
    EXPECT_EQ(bar->title(), s.appliesOnNextConnect);
    EXPECT_FALSE(bar->isError());
    EXPECT_EQ(controller->settings().mixedPort, next);
    EXPECT_EQ(controller->activeMixedPort(), running);

    // Ignored, the offer changes nothing: the bar goes and the connection runs on as it was.
    ASSERT_NE(bar->actionButton(), nullptr);
    EXPECT_EQ(bar->actionButton()->text(), s.reconnectNow);
    bar->dismiss();
    QTest::qWait(50);
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_EQ(controller->runningMixedPort(), running);

    // Taken, it reconnects with the new port.
    page->lanBypassSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return !window.findChildren<InfoBar*>().isEmpty(); }, 5s));
    bar = window.findChildren<InfoBar*>().last();
    ASSERT_NE(bar->actionButton(), nullptr);
    bar->actionButton()->setFocus();
    QTest::keyClick(bar->actionButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil(
        [&] { return controller->state() == VpnState::connected && controller->runningMixedPort() == next; },
        30s));
    EXPECT_EQ(controller->activeMixedPort(), next);
    EXPECT_EQ(proxy->pointsAt, next);
    EXPECT_EQ(proxy->lastLanBypass, controller->settings().lanBypass);
}

// While connected, the LAN switches save at once and say the change waits for the next connect.
TEST_F(AccountPage, LanSwitchesWhileConnectedApplyOnNextConnect) {
    signInAndConnect();
    probe(controller).settings().locale = QStringLiteral("en");
    build();
    const bool lanBypass = controller->settings().lanBypass;
    QTest::mouseClick(page->lanBypassSwitch(), Qt::LeftButton);
    EXPECT_EQ(nextBar(), std::make_pair(s.appliesOnNextConnect, false));
    EXPECT_NE(controller->settings().lanBypass, lanBypass);
    QTest::mouseClick(page->allowLanSwitch(), Qt::LeftButton);
    EXPECT_EQ(nextBar(), std::make_pair(s.appliesOnNextConnect, false));
    EXPECT_TRUE(controller->settings().allowLan);
    EXPECT_EQ(controller->state(), VpnState::connected);
}

TEST_F(AccountPage, HotkeyCaptureNeedsAModifierAndSavesThroughTheDesktop) {
    MethodChannel channel(QStringLiteral("app/hotkey"));
    FakeHotkeyNative native{channel};
    HotkeyBridge::instance().setChannel(&channel);
    signIn();
    build();
    HotkeyButton* button = page->hotkeyBox()->button();
    EXPECT_EQ(button->text(), s.accountHotkeyNotSet);
    EXPECT_FALSE(page->hotkeyBox()->clearButton()->isVisible());

    // F5 alone: the modifier message, still recording.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->recording());
    EXPECT_EQ(button->text(), s.accountHotkeyRecording);
    QTest::keyClick(button, Qt::Key_F5);
    EXPECT_EQ(nextBar(), std::make_pair(s.accountHotkeyNeedsModifier, true));
    EXPECT_TRUE(button->recording());
    QTest::keyClick(button, Qt::Key_K, Qt::ShiftModifier); // Shift is not enough either
    EXPECT_EQ(nextBar(), std::make_pair(s.accountHotkeyNeedsModifier, true));
    QTest::keyClick(button, Qt::Key_Control, Qt::ControlModifier); // a modifier alone is ignored
    EXPECT_TRUE(button->recording());

    // Ctrl+Alt+K stops recording and registers with the desktop.
    QTest::keyClick(button, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(button->recording());
    EXPECT_EQ(nextBar(), std::make_pair(s.accountHotkey + QStringLiteral(": Ctrl + Alt + K"), false));
    ASSERT_TRUE(controller->settings().hotkey.has_value());
    EXPECT_EQ(controller->settings().hotkey->label(), QStringLiteral("Ctrl + Alt + K"));
    ASSERT_TRUE(native.registered.has_value());
    EXPECT_EQ(native.registered->modifiers, 3);
    EXPECT_EQ(native.registered->key, 75);
    EXPECT_EQ(button->text(), QStringLiteral("Ctrl + Alt + K"));
    EXPECT_TRUE(page->hotkeyBox()->clearButton()->isVisible());

    // Escape ends recording without a change; so does the focus going elsewhere.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_FALSE(button->recording());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->recording());
    page->portBox()->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(button->recording());
    EXPECT_EQ(controller->settings().hotkey->label(), QStringLiteral("Ctrl + Alt + K"));

    // A combination another program holds is refused; the previous one stays.
    native.taken = {{2 | 4, 'P'}};
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(nextBar(), std::make_pair(s.accountHotkeyTaken, true));
    EXPECT_EQ(controller->settings().hotkey->label(), QStringLiteral("Ctrl + Alt + K"));
    EXPECT_EQ(button->text(), QStringLiteral("Ctrl + Alt + K"));

    // The clear button removes it.
    QTest::mouseClick(page->hotkeyBox()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(nextBar(), std::make_pair(s.accountHotkeyCleared, false));
    EXPECT_FALSE(controller->settings().hotkey.has_value());
    EXPECT_EQ(button->text(), s.accountHotkeyNotSet);
    HotkeyBridge::instance().setChannel(nullptr);
}

TEST_F(AccountPage, AllowLanShowsTheAddressesOtherDevicesUse) {
    signIn();
    build();
    QList<LanAddress> addresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")},
                                {QStringLiteral("docker0"), QStringLiteral("8.8.8.8")},
                                {QStringLiteral("wg0"), QStringLiteral("10.0.0.2")}};
    page->lanAddresses()->setSource([&] { return addresses; });
    EXPECT_FALSE(page->lanAddresses()->isVisible());
    QTest::mouseClick(page->allowLanSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->settings().allowLan; }));
    EXPECT_TRUE(page->lanAddresses()->isVisible());
    const QString port = QString::number(controller->settings().mixedPort);
    EXPECT_EQ(page->lanAddresses()->text(), s.accountUseOnOtherDevices + QStringLiteral("192.168.1.5:") +
                                                port + QStringLiteral("（eth0）、10.0.0.2:") + port +
                                                QStringLiteral("（wg0）"));
    // Disconnected: no reconnect message.
    QTest::qWait(100);
    EXPECT_TRUE(window.findChildren<InfoBar*>().isEmpty());

    addresses = {{QStringLiteral("eth0"), QStringLiteral("169.254.10.1")},
                 {QStringLiteral("eth1"), QStringLiteral("203.0.113.9")}};
    controller->notifyListeners();
    EXPECT_EQ(page->lanAddresses()->text(), s.accountNoLanAddress);

    QTest::mouseClick(page->allowLanSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !controller->settings().allowLan; }));
    EXPECT_FALSE(page->lanAddresses()->isVisible());
}

TEST_F(AccountPage, FakeIpPresetsCustomRangesAndTheOverlapWithBypassEntries) {
    signIn();
    build();
    FakeIpBox* box = page->fakeIpBox();
    EXPECT_FALSE(box->editing());
    EXPECT_EQ(box->choice()->currentText(), QStringLiteral("Default (198.18.0.0/16)"));
    EXPECT_FALSE(box->field()->isVisible());

    // The second preset applies at once.
    emit box->choice()->activated(1);
    EXPECT_EQ(nextBar(), std::make_pair(s.accountFakeIpSavedTun, false));
    EXPECT_EQ(controller->settings().fakeIp, QStringLiteral("198.19.0.1/16"));

    // Custom with an empty field stores the default.
    emit box->choice()->activated(2);
    EXPECT_TRUE(box->editing());
    EXPECT_TRUE(box->field()->isVisible());
    EXPECT_EQ(box->choice()->currentText(), s.accountFakeIpCustom);
    QTest::mouseClick(box->saveButton(), Qt::LeftButton);
    EXPECT_EQ(nextBar(), std::make_pair(s.accountFakeIpSavedTun, false));
    EXPECT_EQ(controller->settings().fakeIp, QString());

    // A range outside 198.18.0.0/15 is not usable; the field keeps the text.
    box->field()->setText(QStringLiteral("10.10.0.0/16"));
    QTest::keyClick(box->field(), Qt::Key_Return);
    EXPECT_EQ(nextBar(), std::make_pair(s.accountFakeIpUnusable, true));
    EXPECT_EQ(controller->settings().fakeIp, QString());
    EXPECT_EQ(box->field()->text(), QStringLiteral("10.10.0.0/16"));

    // A bypass entry inside the current range is refused with the overlap message.
    page->bypassBox()->field()->setPlainText(QStringLiteral("corp.example\n198.18.3.0/24"));
    QTest::mouseClick(page->bypassBox()->saveButton(), Qt::LeftButton);
    const QString overlap = QString(s.accountOverlap)
                                .replace(QStringLiteral("{entry}"), QStringLiteral("198.18.3.0/24"))
                                .replace(QStringLiteral("{range}"), QStringLiteral("198.18.0.0/16"));
    EXPECT_EQ(nextBar(), std::make_pair(overlap, true));
    EXPECT_TRUE(controller->settings().bypass.isEmpty());
    EXPECT_EQ(page->bypassBox()->field()->toPlainText(), QStringLiteral("corp.example\n198.18.3.0/24"));

    // The other way round: entries saved first, then a range over one of them.
    page->bypassBox()->field()->setPlainText(QStringLiteral("  corp.example \n198.19.7.0/24\n"));
    QTest::mouseClick(page->bypassBox()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(nextBar(), std::make_pair(s.saved, false));
    EXPECT_EQ(controller->settings().bypass.size(), 2);
    EXPECT_EQ(page->bypassBox()->field()->toPlainText(), controller->settings().bypass.join(u'\n'));
    emit box->choice()->activated(1);
    const QString overlap2 = QString(s.accountOverlap)
                                 .replace(QStringLiteral("{entry}"), QStringLiteral("198.19.7.0/24"))
                                 .replace(QStringLiteral("{range}"), QStringLiteral("198.19.0.0/16"));
    EXPECT_EQ(nextBar(), std::make_pair(overlap2, true));
    EXPECT_EQ(controller->settings().fakeIp, QString());

    // A line that is neither a range nor a domain.
    page->bypassBox()->field()->setPlainText(QStringLiteral("corp.example\nnot a host!"));
    QTest::mouseClick(page->bypassBox()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window.findChildren<InfoBar*>().isEmpty(); }));
    InfoBar* bar = window.findChildren<InfoBar*>().last();
    EXPECT_EQ(bar->title(), s.accountUnrecognizedLine);
    EXPECT_EQ(bar->content(), QStringLiteral("not a host!"));
    EXPECT_TRUE(bar->isError());
    EXPECT_EQ(controller->settings().bypass.size(), 2);
}

TEST_F(AccountPage, ShowsTheAccountAndPlan) {
    signIn();
    ASSERT_TRUE(waitUntil([&] { return controller->plan().has_value(); }, 10s));
    build();
    EXPECT_EQ(page->emailLabel()->text(), QStringLiteral("e2e@example.test"));
    EXPECT_TRUE(page->planLabel()->isVisible());
    EXPECT_TRUE(page->planLabel()->text().startsWith(s.homePlan + QStringLiteral(": ")));
    EXPECT_TRUE(page->planUsage()->text().startsWith(s.accountData + QStringLiteral(": ")));
    EXPECT_TRUE(page->planUsage()->text().contains(s.homeExpires + QStringLiteral(": ")));
}

// Signing out from the account page of the real root view: confirm, the shell goes to its home page
// and the sign-in screen replaces it.
TEST_F(AccountPage, SignOutConfirmedReturnsToTheSignInScreen) {
    registerAccountPage({});
    WinHome::registerAsHomePage();
    WinLogin::registerAsSignIn();
    signIn();
    KarviApp root(*controller, nullptr, std::make_shared<FakeProcessRunner>());
    root.resize(1000, 760);
    root.show();
    ASSERT_TRUE(waitUntil([&] { return root.currentPage() == KarviApp::Page::shell; }, 10s));
    QPointer<WinShell> shell = root.shell();
    shell->select(ShellPage::account);
    auto* account = qobject_cast<WinAccount*>(shell->page(ShellPage::account));
    ASSERT_NE(account, nullptr);

    // Cancel keeps the session.
    QTest::mouseClick(account->signOutButton(), Qt::LeftButton);
    ConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = root.findChild<ConfirmDialog*>()) != nullptr; }));
    EXPECT_EQ(dialog->confirmButton()->text(), s.ok);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_TRUE(controller->session().has_value());
    EXPECT_EQ(shell->current(), ShellPage::account);

    QTest::mouseClick(account->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        dialog = root.findChild<ConfirmDialog*>();
        return dialog && dialog->isVisible();
    }));
    // The page the shell shows when the session goes: the home page, selected before signing out.
    std::optional<ShellPage> shownAtSignOut;
    QObject::connect(controller.get(), &AppController::changed, &root, [&] {
        if (!controller->session() && !shownAtSignOut && shell)
            shownAtSignOut = shell->current();
    });
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return root.currentPage() == KarviApp::Page::signIn; }, 15s));
    EXPECT_FALSE(controller->session().has_value());
    EXPECT_EQ(shownAtSignOut, ShellPage::home);
    ScreenRegistry::instance().setShellPage(ShellPage::account, {});
}

} // namespace
