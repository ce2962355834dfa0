// The sign-in screen against karvi-panel-sim: the password step's checks, the code box rules, the
// code step's links and countdown, rejections and the language switch.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_clock.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "state/login_flow.h"
#include "ui/login/win_login.h"

using namespace std::chrono_literals;
using test_support::waitUntil;

namespace {

// Drives the WinLogin sign-in widget end to end against a running panel simulator, with a fake
// clock, secure store, process runner and system proxy, so the simulator's HTTP traffic is the
// only real dependency. The fixture builds an AppController from the fakes, points the panel
// settings at the simulator, forces English, then places WinLogin in a 480x760 window. Tests act
// through Qt key, mouse and clipboard events, wait on LoginFlow state (busy, challenge,
// useRecovery) or the controller's session, and judge results by counting the simulator's logged
// requests per path and by searching visible texts. The four addresses pick accounts whose sign-in
// goes straight through, asks for an authenticator code, asks for an e-mailed code with resend
// allowed at once, or asks for one behind a resend countdown.
const QString plainEmail = QStringLiteral("plain@ui.test");
const QString twoStepEmail = QStringLiteral("twostep@ui.test");
const QString deviceEmail = QStringLiteral("device@ui.test");
const QString waitEmail = QStringLiteral("wait@ui.test");

// Types `text` character by character, whatever the characters are.
void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Key code 0 with the character carried as event text lets any character, full-width ones
        // included, reach the widget's input handling as typed text. Only presses are sent,
        // because the line edit inserts text on press.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// The widget Tab moves to from `widget`.
QWidget* nextTabStop(QWidget* widget) {
    // Follows the focus chain until it wraps back to `widget`. The first visible, enabled widget
    // that accepts Tab focus wins, and a full loop with no such widget gives nullptr.
    for (QWidget* next = widget->nextInFocusChain(); next != widget; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled())
            return next;
    return nullptr;
}

// Every visible label and button text of `root` (the screen and the info bars over its window).
QString visibleText(QWidget* root) {
    QStringList texts;
    // findChildren searches the whole subtree, and isVisible is false under any hidden ancestor,
    // so controls of the step not on screen are left out.
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    // Accessible names are collected too, because the busy sign-in button announces "Signing in…"
    // only through its accessible name.
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (button->isVisible())
            texts << button->text() << button->accessibleName();
    // With a newline between texts, a phrase can only match within a single label or button.
    return texts.join(u'\n');
}

// Per-test fixture. Its members are destroyed in reverse order: the window, which owns the
// parented WinLogin, goes first, before the controller and clock that WinLogin was given.
class WinLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the simulator failed to start, this stops the test before any controller exists and
        // prints the simulator's output.
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.secureStore = store;
        deps.clock = &clock;
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        controller = std::make_unique<AppController>(std::move(deps));
        // Writes the simulator's origin into the same store the controller got, before the locale
        // is set and synced.
        panel_test::configurePanel(sim.origin(), store);
        probe(controller).settings().locale = QStringLiteral("en");
        probe(controller).syncPanelLanguage(); // the panel answers in English too
        window.resize(480, 760);
        // Created after the English locale is in place, so the screen starts with English labels.
        login = new WinLogin(*controller, &clock, &window);
        login->resize(window.size());
        window.show();
    }

    // Looks up a descendant by object name. A missing one records a failure naming it but still
    // returns the pointer, null included.
    template <typename T = QWidget> T* child(const char* name) {
        T* widget = login->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* email() { return child<QLineEdit>("email"); }
    QLineEdit* password() { return child<QLineEdit>("password"); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    LoginFlow& flow() { return login->flow(); }
    // Counts are cumulative since SetUp because the simulator logs every request. Tests therefore
    // compare against running totals or an earlier snapshot.
    int requestsTo(const char* path) {
        int count = 0;
        const nlohmann::json stats = sim.control(QStringLiteral("/sim/stats"));
        for (const auto& request : stats["requests"])
            count += request["path"] == path;
        return count;
    }
    bool idle() { return !flow().busy; }

    // Signs in to the code step of `account`.
    void toCodeStep(const QString& account, const QString& pass) {
        email()->setText(account);
        password()->setText(pass);
        QTest::mouseClick(button("signIn"), Qt::LeftButton);
        // Both conditions must hold, because the challenge can appear before the flow has finished
        // being busy.
        ASSERT_TRUE(waitUntil([&] { return flow().challenge.has_value() && idle(); }));
        ASSERT_NE(login->codeBox(), nullptr);
    }

    panel_test::PanelSimulator sim{QStringLiteral(KARVI_FIXTURES_DIR "/ui/accounts.json")};
    std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
    FakeClock clock;
    std::unique_ptr<AppController> controller;
    QWidget window;
    WinLogin* login = nullptr;
};

TEST_F(WinLoginTest, MissingFieldsAreShownInlineAndSendNothingWhileABlankPasswordIsSent) {
    struct Case {
        const char* name;
        QString email;
        QString password;
        bool emailError;
        bool passwordError;
        int requests;
    };
    // An e-mail of three spaces counts as missing, but a password of three spaces counts as given
    // and is sent.
    const Case cases[] = {
        {"blank e-mail, empty password", QStringLiteral("   "), QString(), true, true, 0},
        {"empty password only", plainEmail, QString(), false, true, 0},
        {"blank password is a password", plainEmail, QStringLiteral("   "), false, false, 1},
    };
    // Running total of expected login requests: after the three cases it is 0, then 0, then 1.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        email()->setText(c.email);
        password()->setText(c.password);
        // Return in the password field submits, just like the sign-in button.
        QTest::keyClick(password(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        sent += c.requests;
        // The simulator's count includes every earlier case, so it must equal the running total.
        EXPECT_EQ(requestsTo("/api/v1/portal/auth/login"), sent);
        const QString shown = visibleText(login);
        EXPECT_EQ(shown.contains(QStringLiteral("Email is required")), c.emailError);
        EXPECT_EQ(shown.contains(QStringLiteral("Password is required")), c.passwordError);
    }
    // The blank password was refused by the panel: its words under the sign-in failure title.
    EXPECT_TRUE(waitUntil([&] { return visibleText(&window).contains(QStringLiteral("Sign-in failed")); }));
    // The refused blank password left no session behind.
    EXPECT_FALSE(controller->session().has_value());

    // Typing does not clear an inline error; only the next submission recomputes them.
    email()->clear();
    // Submitting with the e-mail cleared brings back "Email is required" before the typing below.
    QTest::mouseClick(button("signIn"), Qt::LeftButton);
    QTest::keyClicks(email(), QStringLiteral("x"));
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Email is required")));
}

TEST_F(WinLoginTest, WhileSigningInTheButtonIsBusyAndOnlyTheLanguageLinkWorks) {
    email()->setText(plainEmail);
    password()->setText(QStringLiteral("pw-ui-Plain1"));
    QTest::mouseClick(button("signIn"), Qt::LeftButton);
    // Busy is already set when the click returns, while the request is still in flight.
    ASSERT_TRUE(flow().busy);
    EXPECT_FALSE(button("signIn")->isEnabled());
    EXPECT_EQ(button("signIn")->accessibleName(), QStringLiteral("Signing in…"));
    // The language link is the one control left enabled while the request runs.
    EXPECT_TRUE(button("languageLink")->isEnabled());
    QTest::keyClick(password(), Qt::Key_Return); // ignored: one request only
    ASSERT_TRUE(waitUntil([&] { return controller->session().has_value(); }));
    // One request only: the Return pressed during the busy phase sent nothing more.
    EXPECT_EQ(requestsTo("/api/v1/portal/auth/login"), 1);
    EXPECT_EQ(controller->session()->email, plainEmail);
}

TEST_F(WinLoginTest, NumericBoxKeepsSixAsciiDigitsAndTheSixthSubmits) {
    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Two-step verification")));
    EXPECT_TRUE(
        visibleText(login).contains(QStringLiteral("Enter the 6-digit code from your authenticator app")));
    QLineEdit* box = login->codeBox();

    // Letters and full-width digits typed are dropped; a paste keeps only its ASCII digits.
    typeText(box, QStringLiteral("1a2Ｂ３"));
    EXPECT_EQ(box->text(), QStringLiteral("12"));
    QApplication::clipboard()->setText(QStringLiteral("x3-4 5"));
    // The pasted "x3-4 5" adds only 3, 4 and 5 after "12", giving "12345".
    box->paste();
    EXPECT_EQ(box->text(), QStringLiteral("12345"));
    // Five digits are not enough to send anything.
    EXPECT_EQ(requestsTo("/api/v1/portal/auth/twoFactor/verify"), 0);

    // The sixth digit submits without the button; extra digits never get in.
    QTest::keyClicks(box, QStringLiteral("6"));
    ASSERT_TRUE(waitUntil([&] { return controller->session().has_value(); }));
    EXPECT_EQ(requestsTo("/api/v1/portal/auth/twoFactor/verify"), 1);
}

TEST_F(WinLoginTest, RecoveryModeTakesAnyTwentyCharactersInANewBoxEmptiedOnEachSwitch) {
    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    // A QPointer becomes null when its QLineEdit is deleted, which is how the next check tells
    // that the box was replaced.
    QPointer<QLineEdit> numericBox = login->codeBox();
    QTest::keyClicks(numericBox, QStringLiteral("123"));

    QTest::mouseClick(button("toggleRecovery"), Qt::LeftButton);
    ASSERT_TRUE(flow().useRecovery);
    EXPECT_TRUE(numericBox.isNull()); // a new box, not a restyled one
    QLineEdit* box = login->codeBox();
    EXPECT_EQ(nextTabStop(box), button("verify")); // still in reading order
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Recovery code")));
    EXPECT_EQ(button("toggleRecovery")->text(), QStringLiteral("Use the authenticator code"));

    // The paste is cut at 20 characters, and the hyphen is kept, so recovery mode does not filter
    // characters.
    QApplication::clipboard()->setText(QStringLiteral("abcdefghij-klmnopqrsT")); // 21 characters
    box->paste();
    EXPECT_EQ(box->text(), QStringLiteral("abcdefghij-klmnopqrs"));
    EXPECT_EQ(requestsTo("/api/v1/portal/auth/twoFactor/verify"), 0); // nothing submits by itself

    // Recovery, then numeric, then recovery again: each switch leaves an empty box.
    QTest::mouseClick(button("toggleRecovery"), Qt::LeftButton);
    ASSERT_FALSE(flow().useRecovery);
    EXPECT_TRUE(login->codeBox()->text().isEmpty());
    QTest::mouseClick(button("toggleRecovery"), Qt::LeftButton);
    EXPECT_TRUE(login->codeBox()->text().isEmpty());

    // A recovery code with letters is sent as it is, with Enter.
    QTest::keyClicks(login->codeBox(), QStringLiteral("recover-0001-abcd"));
    QTest::keyClick(login->codeBox(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return controller->session().has_value(); }));
}

TEST_F(WinLoginTest, ARejectedCodeEmptiesTheBoxAndARejectionEndingTheChallengeReturnsToThePassword) {
    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    // Six digits submit by themselves, and the simulator rejects this code.
    QTest::keyClicks(login->codeBox(), QStringLiteral("000000"));
    // On a rejection the box is emptied while the challenge stays open for another try.
    ASSERT_TRUE(waitUntil([&] { return idle() && login->codeBox()->text().isEmpty(); }));
    EXPECT_TRUE(flow().challenge.has_value());
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("Verification failed")));
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("incorrect code")));

    // The second wrong code uses up the ticket (429): back to the password step with the message.
    QTest::keyClicks(login->codeBox(), QStringLiteral("111111"));
    // The challenge is gone, so the flow has gone back to the password step.
    ASSERT_TRUE(waitUntil([&] { return idle() && !flow().challenge.has_value(); }));
    EXPECT_TRUE(email()->isVisible());
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("too many attempts")));
    EXPECT_FALSE(controller->session().has_value());

    // A short code is refused by the flow before any request.
    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    // Earlier verify requests are already counted, so this snapshot is the baseline.
    const int before = requestsTo("/api/v1/portal/auth/twoFactor/verify");
    QTest::keyClicks(login->codeBox(), QStringLiteral("12345"));
    // Five digits plus a button click are caught by the flow, which shows the message and sends no
    // request.
    QTest::mouseClick(button("verify"), Qt::LeftButton);
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("Enter all 6 digits of the code")));
    EXPECT_EQ(requestsTo("/api/v1/portal/auth/twoFactor/verify"), before);
}

TEST_F(WinLoginTest, EmailCodeStepCountsDownBeforeTheResendLinkReturns) {
    toCodeStep(waitEmail, QStringLiteral("pw-ui-Wait4"));
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Verify this device")));
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("we sent a code to")));
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Didn't get it? Check your spam folder")));
    // E-mail code steps offer no recovery-code toggle.
    EXPECT_FALSE(button("toggleRecovery")->isVisible());
    EXPECT_FALSE(button("resend")->isVisible());
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Resend in 30s")));

    // The test calls the flow's tick itself after each clock advance instead of relying on a
    // timer. With 28.5 s left the label reads 29s, so the partial second is not rounded down.
    clock.advance(1500ms);
    flow()._tick();
    EXPECT_TRUE(visibleText(login).contains(QStringLiteral("Resend in 29s")));
    // 1.5 s plus 28.5 s makes the full 30 s, so the countdown label is replaced by the resend
    // link.
    clock.advance(28500ms);
    flow()._tick();
    EXPECT_FALSE(visibleText(login).contains(QStringLiteral("Resend in")));
    EXPECT_TRUE(button("resend")->isVisible());

    // The e-mailed code signs in.
    QTest::keyClicks(login->codeBox(), sim.lastCode(waitEmail));
    ASSERT_TRUE(waitUntil([&] { return controller->session().has_value(); }));
}

TEST_F(WinLoginTest, ResendConfirmsAndBackReturnsToAnEmptyPasswordStepCode) {
    toCodeStep(deviceEmail, QStringLiteral("pw-ui-Device3"));
    ASSERT_TRUE(button("resend")->isVisible()); // resend allowed at once
    QTest::mouseClick(button("resend"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return visibleText(&window).contains(QStringLiteral("A new code has been sent")); }));
    EXPECT_EQ(requestsTo("/api/v1/portal/auth/deviceVerify/resend"), 1);

    // These partly typed digits must not survive going back.
    QTest::keyClicks(login->codeBox(), QStringLiteral("12"));
    QTest::mouseClick(button("back"), Qt::LeftButton);
    EXPECT_FALSE(flow().challenge.has_value());
    EXPECT_TRUE(email()->isVisible());
    // The code box still exists after going back, and it is empty.
    EXPECT_TRUE(login->codeBox()->text().isEmpty());
}

TEST_F(WinLoginTest, SwitchingTheLanguageOnTheCodeStepKeepsTheStepAndRelabelsIt) {
    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    QTest::keyClicks(login->codeBox(), QStringLiteral("12"));
    QTest::mouseClick(button("languageLink"), Qt::LeftButton);
    // The language link switches from English to Chinese, and the locale change can happen
    // asynchronously, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return controller->settings().locale == QStringLiteral("zh"); }));
    EXPECT_TRUE(flow().challenge.has_value());
    const QString shown = visibleText(login);
    // Every code-step label is relabelled. "English" is the link text for switching back.
    for (const char* text : {"两步验证", "请输入验证器 App 里的 6 位动态码", "验证码", "验证", "改用恢复码",
                             "返回登录", "English"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(shown.contains(QStringLiteral("Two-step verification")));
    // The digits typed before the switch are kept.
    EXPECT_EQ(login->codeBox()->text(), QStringLiteral("12"));
}

TEST_F(WinLoginTest, TheStepsFieldTakesTheFocusAfterEachStepAndLink) {
    window.activateWindow();
    // Focus moves and the focus widget only behave as checked here once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Tab walks the controls only: no stop on the page's scrolling area.
    email()->setFocus();
    QWidget* stop = email();
    // Twelve Tab stops walk around the password step, and none of them may be a scroll area.
    for (int i = 0; i < 12; ++i) {
        stop = nextTabStop(stop);
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(stop), nullptr) << stop->metaObject()->className();
    }

    toCodeStep(deviceEmail, QStringLiteral("pw-ui-Device3"));
    // Reaching the code step puts the focus in its box.
    EXPECT_EQ(QApplication::focusWidget(), login->codeBox());
    button("resend")->setFocus();
    // Space activates a focused push button. After the resend confirms, the focus goes back to the
    // code box.
    QTest::keyClick(button("resend"), Qt::Key_Space);
    ASSERT_TRUE(
        waitUntil([&] { return visibleText(&window).contains(QStringLiteral("A new code has been sent")); }));
    EXPECT_EQ(QApplication::focusWidget(), login->codeBox());
    button("back")->setFocus();
    QTest::keyClick(button("back"), Qt::Key_Space);
    // Back puts the focus in the e-mail field.
    EXPECT_EQ(QApplication::focusWidget(), email());

    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    button("toggleRecovery")->setFocus();
    QTest::keyClick(button("toggleRecovery"), Qt::Key_Space);
    ASSERT_TRUE(flow().useRecovery);
    // The recovery toggle replaces the box, and the focus moves to the new one.
    EXPECT_EQ(QApplication::focusWidget(), login->codeBox());
}

TEST_F(WinLoginTest, EnterAfterACodeThatWentOffByItselfAddsNoSecondBar) {
    toCodeStep(twoStepEmail, QStringLiteral("pw-ui-Two2"));
    QTest::keyClicks(login->codeBox(), QStringLiteral("000000"));
    ASSERT_TRUE(waitUntil([&] { return idle() && login->codeBox()->text().isEmpty(); }));
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("Verification failed")));
    // The box was emptied by the failed automatic submit, and Enter on it must not add an "Enter
    // the code" bar.
    QTest::keyClick(login->codeBox(), Qt::Key_Return);
    // Gives any queued handling time to run before the bar check.
    QTest::qWait(50);
    EXPECT_FALSE(visibleText(&window).contains(QStringLiteral("Enter the code")));
    // Once something is typed again, Enter submits as usual.
    QTest::keyClicks(login->codeBox(), QStringLiteral("12"));
    QTest::keyClick(login->codeBox(), Qt::Key_Return);
    // With text present, Enter validates again and the short-code message appears at once.
    EXPECT_TRUE(visibleText(&window).contains(QStringLiteral("Enter all 6 digits of the code")));
}

TEST_F(WinLoginTest, HoldingTheRevealButtonShowsThePassword) {
    auto* reveal = password()->findChild<QToolButton*>(QStringLiteral("revealPassword"));
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->accessibleName(), QStringLiteral("Hold to show the password"));
    // The password shows only while the button is held down; releasing it masks the password
    // again.
    QTest::mousePress(reveal, Qt::LeftButton);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(reveal, Qt::LeftButton);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
}

TEST_F(WinLoginTest, TheRevealButtonTakesTheKeyboardAndShowsItsFocus) {
    auto* reveal = password()->findChild<QToolButton*>(QStringLiteral("revealPassword"));
    ASSERT_NE(reveal, nullptr);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Tab order is password, then reveal button, then sign-in.
    EXPECT_EQ(nextTabStop(password()), reveal);
    EXPECT_EQ(nextTabStop(reveal), button("signIn"));
    reveal->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(reveal->hasFocus());
    // Captured while the button has keyboard focus, for the comparison at the end.
    const QImage focused = reveal->grab().toImage();
    // Space, Return and Enter each toggle the echo mode: shown, hidden, shown.
    QTest::keyClick(reveal, Qt::Key_Space);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    QTest::keyClick(reveal, Qt::Key_Return);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    QTest::keyClick(reveal, Qt::Key_Enter);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    // Leaving for the field keeps the password shown; leaving both masks it again.
    password()->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    button("signIn")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);

    // The ring: the focused button has pixels in its top and bottom rows that the unfocused one lacks.
    const QImage unfocused = reveal->grab().toImage();
    ASSERT_EQ(focused.size(), unfocused.size());
    // Compares one column through the middle, from top row to bottom row.
    const int x = focused.width() / 2;
    int changed = 0;
    for (int y = 0; y < focused.height(); ++y)
        changed += focused.pixel(x, y) != unfocused.pixel(x, y) ? 1 : 0;
    // At least two differing pixels are required, one each from the ring's top and bottom edges.
    EXPECT_GE(changed, 2);
}

} // namespace
