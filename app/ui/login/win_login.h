#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppController;
class BusyButton;
class Clock;
class ErrorText;
class LoginFlow;
class QAction;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The sign-in screen: e-mail and password, then the verification code when the panel asks for one,
// and the language switch. The screen only checks the two password-step fields; everything else is
// the flow's, and the flow's error texts become information bars.
class WinLogin : public QWidget {
    Q_OBJECT
public:
    // `clock`: the resend countdown's time source (empty: the wall clock).
    explicit WinLogin(AppController& controller, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~WinLogin() override;

    LoginFlow& flow() const { return *_flow; }
    // The code box of the code step; a new one whenever the input mode changes.
    QLineEdit* codeBox() const { return _code; }

    // Makes this screen the root view's sign-in screen.
    static void registerAsSignIn();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _build();
    void _applyTheme();
    QWidget* _buildPasswordStep();
    QWidget* _buildCodeStep();
    // Shows the flow's state and the current language's texts in the existing widgets.
    void _refresh();
    // A fresh code box for the six-digit input (`numeric`) or the recovery-code input.
    void _makeCodeBox(bool numeric);
    void _onCodeChanged(const QString& text);
    void _orderTabs();
    void _clearCode();

    QCoro::Task<void> _submit();
    QCoro::Task<void> _submitCode();
    void _focusCode();
    QCoro::Task<void> _resend();
    void _back();
    void _toggleRecovery();

    AppController& _controller;
    LoginFlow* _flow;

    QLabel* _logo = nullptr;
    QLabel* _slogan = nullptr;
    QWidget* _steps = nullptr;
    QPushButton* _languageLink = nullptr;

    // Password step
    QWidget* _passwordStep = nullptr;
    QLabel* _emailLabel = nullptr;
    QLineEdit* _email = nullptr;
    QAction* _mailAction = nullptr;
    ErrorText* _emailError = nullptr;
    QLabel* _passwordLabel = nullptr;
    QLineEdit* _password = nullptr;
    QAction* _revealAction = nullptr;
    ErrorText* _passwordError = nullptr;
    BusyButton* _signIn = nullptr;
    bool _emailMissing = false;
    bool _passwordMissing = false;

    // Code step
    QWidget* _codeStep = nullptr;
    QLabel* _codeTitle = nullptr;
    QLabel* _codeHint = nullptr;
    QLabel* _codeLabel = nullptr;
    QVBoxLayout* _codeBoxSlot = nullptr;
    QPointer<QLineEdit> _code;
    bool _codeNumeric = true;
    // The code in the box went off by itself and nothing was typed since: Enter adds nothing.
    bool _autoSubmitted = false;
    BusyButton* _verify = nullptr;
    QPushButton* _resendLink = nullptr;
    QLabel* _resendCountdown = nullptr;
    QLabel* _spamHint = nullptr;
    QPushButton* _recoveryLink = nullptr;
    QPushButton* _backLink = nullptr;
};
