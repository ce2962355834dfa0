/*
 * Builds the sign-in screen: a centred column with the logo, app name and slogan, then one of two
 * steps, then a language switch and the version. The steps are the email-and-password step and the
 * verification-code step. LoginFlow holds the login state, and _refresh reads it with the
 * controller's strings to choose the visible step and set every text, busy state and visibility.
 * _refresh runs on each flow change and on account or settings changes. The submit, resend, back
 * and recovery handlers call the flow, and after awaiting they check a QPointer so that a
 * destroyed screen is left alone.
 */
#include "ui/login/win_login.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "build_config.h"
#include "state/app_controller.h"
#include "state/login_flow.h"
#include "ui/page/screen_registry.h"
#include "ui/theme/fluent_icons.h"
#include "ui/theme/win_style.h"
#include "ui/theme/win_theme.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/digits_validator.h"
#include "ui/widgets/error_text.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/keyboard_activation.h"
#include "ui/widgets/painted_button.h"

namespace {

// Gives the line edit's reveal button to the keyboard: Tab reaches it, Space, Enter or Return
// switches the password between shown and masked, and it is masked again once the focus leaves
// both the button and the field. The ring is drawn before the button paints its icon on top.
class RevealKeys : public QObject {
public:
    // The button is the parent, so the filter is deleted with the button. TabFocus lets Tab reach
    // the button, while a click does not take focus away from the field.
    RevealKeys(QToolButton* button, QLineEdit* field)
        : QObject(button)
        , _button(button)
        , _field(field) {
        button->setFocusPolicy(Qt::TabFocus);
        button->installEventFilter(this);
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        // The ring is inset by one pixel so it stays inside the button's rectangle, with a radius
        // of 4.
        case QEvent::Paint:
            if (watched == _button && _button->hasFocus()) {
                QPainter painter(_button);
                painter.setRenderHint(QPainter::Antialiasing);
                drawFocusRing(painter, QRectF(_button->rect()).adjusted(1, 1, -1, -1), 4);
            }
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool activates =
                key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (watched != _button || !activates)
                break;
            // Only a first press toggles; auto-repeat is skipped, so holding Space toggles once.
            // Press and release are both consumed, so the button's own key handling never fires
            // the pressed and released signals that drive hold-to-reveal.
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                _field->setEchoMode(_field->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                              : QLineEdit::Password);
            return true;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (watched == _button)
                _button->update();
            // By the time FocusOut arrives, the application focus widget is already the new one.
            // This keeps the password shown while focus moves between the field and its button,
            // and masks it on any other move.
            if (event->type() == QEvent::FocusOut && QApplication::focusWidget() != _button &&
                QApplication::focusWidget() != _field)
                _field->setEchoMode(QLineEdit::Password);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QToolButton* _button;
    QLineEdit* _field;
};

// Centred, wrapping text, used for the single-line captions of the column.
QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* mutedLabel(QWidget* parent, TextRole role = TextRole::body) {
    QLabel* label = centred(plainLabel(QString(), parent, role));
    setSecondaryText(label);
    return label;
}

// Not auto-default, so a focused link does not become the button that Enter presses.
QPushButton* linkButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    setWidgetRole(button, WidgetRole::linkButton);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

// The main button of a step.
BusyButton* mainButton(QWidget* parent) {
    auto* button = new BusyButton(parent);
    button->setMinimumHeight(34);
    setWidgetRole(button, WidgetRole::accentButton);
    return button;
}

// The product mark: the logo image when the build has one, else the initial on the accent colour,
// clipped to a circle.
QPixmap logoPixmap(int size, qreal dpr) {
    // The output is sized in device pixels and tagged with the ratio, so it covers size logical
    // pixels at full sharpness, e.g. 80 at a ratio of 1.5 gives 120 by 120 pixels. The circular
    // clip rounds both the image and the fallback. The fallback letter uses a font half the size,
    // e.g. 40 px for 80.
    QPixmap image(QStringLiteral(":/assets/logo.png"));
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    painter.setClipPath(circle);
    if (!image.isNull()) {
        painter.drawPixmap(QRect(0, 0, size, size), image);
    } else {
        painter.fillRect(QRect(0, 0, size, size), currentTheme().accentColor());
        QFont font = painter.font();
        font.setPixelSize(size / 2);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("K"));
    }
    return out;
}

} // namespace

WinLogin::WinLogin(AppController& controller, Clock* clock, QWidget* parent)
    : QWidget(parent)
    , _controller(controller)
    , _flow(new LoginFlow(controller, clock, this)) {
    // Every widget must exist before the theme, the tab order and _refresh touch it, so the build
    // comes first.
    _build();
    activateButtonsOnEnter(this);
    // After the Enter filter, so that this one sees Enter first: Enter toggles, it does not click.
    for (auto* button : _password->findChildren<QToolButton*>(QStringLiteral("revealPassword")))
        new RevealKeys(button, _password);
    _applyTheme();
    // The flow's changes and the controller's account or settings changes both redraw through
    // _refresh.
    connect(_flow, &LoginFlow::changed, this, &WinLogin::_refresh);
    _controller.whenChanged(ControllerChange::account | ControllerChange::settings, this,
                            [this] { _refresh(); });
    _refresh();
}

void WinLogin::registerAsSignIn() {
    // Registers the factory the shell uses for sign-in; it passes no clock to LoginFlow.
    ScreenRegistry::instance().setSignIn([](AppController& controller, QWidget* parent) -> QWidget* {
        return new WinLogin(controller, nullptr, parent);
    });
}

void WinLogin::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Guards against a palette change arriving before _build has created the logo.
    if (event->type() == QEvent::PaletteChange && _logo)
        _applyTheme();
}

// Icons in the current theme's colours.
void WinLogin::_applyTheme() {
    const WinTheme& theme = currentTheme();
    // The logo is redrawn with the current pixel ratio; its fallback fill uses the theme's accent
    // colour.
    _logo->setPixmap(logoPixmap(80, devicePixelRatioF()));
    _mailAction->setIcon(fluentIcon(QStringLiteral("mail"), theme.textSecondary, 16));
    _revealAction->setIcon(fluentIcon(QStringLiteral("eye"), theme.textSecondary, 16));
    _languageLink->setIcon(fluentIcon(QStringLiteral("globe"), theme.accentColor(), 16));
    // The back arrow: the chevron turned to point left.
    const QPixmap chevron =
        fluentIcon(QStringLiteral("chevron_right"), theme.accentColor(), 16).pixmap(16, 16);
    _backLink->setIcon(QIcon(chevron.transformed(QTransform().scale(-1, 1))));
}

WinLogin::~WinLogin() {
    // The countdown stops and a request still running no longer reaches this screen.
    _flow->dispose();
}

void WinLogin::_build() {
    auto* canvas = scrollingContent(this);
    auto* canvasLayout = new QHBoxLayout(canvas);
    // The stretches above and below the column centre it vertically when there is spare height,
    // and the column is capped at 360 px wide.
    canvasLayout->setContentsMargins(28, 28, 28, 28);
    auto* column = new QWidget(canvas);
    column->setMaximumWidth(360);
    canvasLayout->addWidget(column);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch();

    _logo = new QLabel(column);
    _logo->setFixedSize(80, 80);
    layout->addWidget(_logo, 0, Qt::AlignHCenter);

    layout->addWidget(centred(plainLabel(_controller.strings().appName, column, TextRole::title)));

    _slogan = mutedLabel(column);
    layout->addWidget(_slogan);
    layout->addSpacing(16);

    // Only the current step is visible, so the column is as tall as that step alone.
    _steps = new QWidget(column);
    auto* steps = new QVBoxLayout(_steps);
    steps->setContentsMargins(0, 0, 0, 0);
    _passwordStep = _buildPasswordStep();
    _codeStep = _buildCodeStep();
    steps->addWidget(_passwordStep);
    steps->addWidget(_codeStep);
    // The password step is shown first; _refresh switches steps from then on.
    _codeStep->hide();
    layout->addWidget(_steps);
    layout->addSpacing(8);

    _languageLink = linkButton(column);
    _languageLink->setObjectName(QStringLiteral("languageLink"));
    connect(_languageLink, &QPushButton::clicked, this, [this] { _controller.switchLocale(); });
    layout->addWidget(_languageLink, 0, Qt::AlignHCenter);

    QLabel* version = mutedLabel(column, TextRole::caption);
    // The version macro is joined to "v" at compile time, so it must expand to a string literal.
    version->setText(QStringLiteral("v" KARVI_VERSION));
    layout->addWidget(version);
    layout->addStretch();
    // The code box was built inside _buildCodeStep before the language link existed, and the tab
    // order guard returned early then. This call is the first one that takes effect.
    _orderTabs();
}

QWidget* WinLogin::_buildPasswordStep() {
    auto* step = new QWidget(_steps);
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    _emailLabel = plainLabel(QString(), step);
    _email = new QLineEdit(step);
    _email->setObjectName(QStringLiteral("email"));
    // The icons start empty and are filled in by _applyTheme in theme colours.
    _mailAction = _email->addAction(QIcon(), QLineEdit::LeadingPosition);
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    _emailLabel->setBuddy(_email);
    connect(_email, &QLineEdit::returnPressed, this, [this] { _submit(); });
    _emailError = new ErrorText(QString(), step);

    _passwordLabel = plainLabel(QString(), step);
    _password = new QLineEdit(step);
    _password->setObjectName(QStringLiteral("password"));
    _password->setEchoMode(QLineEdit::Password);
    _passwordLabel->setBuddy(_password);
    connect(_password, &QLineEdit::returnPressed, this, [this] { _submit(); });
    // Holding the reveal button shows the password; letting go masks it again.
    QAction* reveal = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("revealPassword"));
    _revealAction = reveal;
    // QLineEdit makes a tool button for each action, so the one for reveal is found through its
    // default action. It is given the same name so that RevealKeys, _refresh and _orderTabs can
    // find it. Mouse press and release give hold-to-reveal.
    for (auto* button : _password->findChildren<QToolButton*>()) {
        if (button->defaultAction() != reveal)
            continue;
        button->setObjectName(QStringLiteral("revealPassword"));
        connect(button, &QToolButton::pressed, this, [this] { _password->setEchoMode(QLineEdit::Normal); });
        connect(button, &QToolButton::released, this,
                [this] { _password->setEchoMode(QLineEdit::Password); });
    }
    _passwordError = new ErrorText(QString(), step);

    _signIn = mainButton(step);
    _signIn->setObjectName(QStringLiteral("signIn"));
    _signIn->setDefault(true);
    connect(_signIn, &QPushButton::clicked, this, [this] { _submit(); });

    layout->addWidget(_emailLabel);
    layout->addWidget(_email);
    layout->addWidget(_emailError);
    layout->addSpacing(8);
    layout->addWidget(_passwordLabel);
    layout->addWidget(_password);
    layout->addWidget(_passwordError);
    layout->addSpacing(16);
    layout->addWidget(_signIn);
    return step;
}

QWidget* WinLogin::_buildCodeStep() {
    auto* step = new QWidget(_steps);
    // Set early because the _makeCodeBox call at the end parents the box to _codeStep; _build
    // later stores the same widget again.
    _codeStep = step;
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    _codeTitle = centred(plainLabel(QString(), step, TextRole::subtitle));
    _codeHint = mutedLabel(step);
    _codeLabel = plainLabel(QString(), step);
    // A slot of its own, so a replacement code box lands in the same place in the step.
    _codeBoxSlot = new QVBoxLayout();
    _codeBoxSlot->setContentsMargins(0, 0, 0, 0);

    _verify = mainButton(step);
    _verify->setObjectName(QStringLiteral("verify"));
    connect(_verify, &QPushButton::clicked, this, [this] { _submitCode(); });

    _resendLink = linkButton(step);
    _resendLink->setObjectName(QStringLiteral("resend"));
    connect(_resendLink, &QPushButton::clicked, this, [this] { _resend(); });
    _resendCountdown = mutedLabel(step);
    _spamHint = mutedLabel(step, TextRole::caption);

    _recoveryLink = linkButton(step);
    _recoveryLink->setObjectName(QStringLiteral("toggleRecovery"));
    connect(_recoveryLink, &QPushButton::clicked, this, &WinLogin::_toggleRecovery);

    _backLink = linkButton(step);
    _backLink->setObjectName(QStringLiteral("back"));
    connect(_backLink, &QPushButton::clicked, this, &WinLogin::_back);

    layout->addWidget(_codeTitle);
    layout->addWidget(_codeHint);
    layout->addSpacing(8);
    layout->addWidget(_codeLabel);
    layout->addLayout(_codeBoxSlot);
    layout->addSpacing(12);
    layout->addWidget(_verify);
    layout->addWidget(_resendLink, 0, Qt::AlignHCenter);
    layout->addWidget(_resendCountdown);
    layout->addWidget(_spamHint);
    layout->addWidget(_recoveryLink, 0, Qt::AlignHCenter);
    layout->addWidget(_backLink, 0, Qt::AlignHCenter);
    // The first box is in digit mode.
    _makeCodeBox(true);
    return step;
}

void WinLogin::_makeCodeBox(bool numeric) {
    // A new box rather than a restyled one: nothing typed in one mode survives into the other.
    if (_code)
        delete _code.data();
    auto* box = new QLineEdit(_codeStep);
    box->setObjectName(QStringLiteral("code"));
    box->setAlignment(Qt::AlignCenter);
    QFont font = box->font();
    font.setPixelSize(20);
    // Digit mode uses wider letter spacing, 8 against 2, and a validator for six digits. Free-text
    // mode caps input at 20 characters with no auto-capitals or prediction.
    font.setLetterSpacing(QFont::AbsoluteSpacing, numeric ? 8 : 2);
    box->setFont(font);
    if (numeric) {
        box->setValidator(new DigitsValidator(6, box));
        box->setInputMethodHints(Qt::ImhDigitsOnly);
    } else {
        box->setMaxLength(20);
        box->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    }
    // textEdited fires only for the user's own edits, so typing re-arms Return. After an automatic
    // submit, Return is ignored until the user edits the box again, which keeps one complete code
    // from being sent twice.
    connect(box, &QLineEdit::textEdited, this, [this] { _autoSubmitted = false; });
    connect(box, &QLineEdit::textChanged, this, &WinLogin::_onCodeChanged);
    connect(box, &QLineEdit::returnPressed, this, [this] {
        if (!_autoSubmitted)
            _submitCode();
    });
    _codeBoxSlot->addWidget(box);
    box->show(); // at once, not when the layout gets to it: it takes the focus right away
    _codeLabel->setBuddy(box);
    _code = box;
    _codeNumeric = numeric;
    // The box is new, so the tab chain has to include it again.
    _orderTabs();
}

// Tab follows the reading order; the code box is new in every input mode, so this is redone.
void WinLogin::_orderTabs() {
    // The language link is the last widget _build creates, so this check skips calls made while
    // the screen is still being built.
    if (!_languageLink)
        return;
    QWidget* reveal = _password->findChild<QToolButton*>(QStringLiteral("revealPassword"));
    QWidget* const order[] = {_email,  _password,   reveal,        _signIn,   _code,
                              _verify, _resendLink, _recoveryLink, _backLink, _languageLink};
    // Ten widgets give nine consecutive pairs, chaining Tab from the email field to the language
    // link.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void WinLogin::_onCodeChanged(const QString& text) {
    // The flow decides when the text is complete; only then is the code submitted without a click
    // or Return.
    if (_flow->isComplete(text)) {
        _autoSubmitted = true;
        _submitCode(); // the sixth digit submits by itself
    }
}

void WinLogin::_clearCode() {
    if (_code)
        _code->clear();
}

void WinLogin::_refresh() {
    const AppStrings& s = _controller.strings();
    const LoginFlow& f = *_flow;
    _slogan->setText(s.slogan);
    _languageLink->setText(s.otherLanguage);
    _languageLink->setAccessibleName(s.otherLanguage);

    // With no challenge, only the password step is updated, and the code-step texts are left as
    // they were. The required-field errors appear only after _submit has set the missing flags.
    if (!f.challenge) {
        _codeStep->hide();
        _passwordStep->show();
        _emailLabel->setText(s.loginEmail);
        _email->setAccessibleName(s.loginEmail);
        _emailError->setError(_emailMissing ? s.loginEmailRequired : QString());
        _passwordLabel->setText(s.loginPassword);
        _password->setAccessibleName(s.loginPassword);
        for (auto* button : _password->findChildren<QToolButton*>(QStringLiteral("revealPassword"))) {
            button->setToolTip(s.loginShowPassword);
            button->setAccessibleName(s.loginShowPassword);
        }
        _passwordError->setError(_passwordMissing ? s.loginPasswordRequired : QString());
        _signIn->present(s.loginSignIn, s.loginSigningIn, f.busy);
        return;
    }

    const LoginChallenge& challenge = *f.challenge;
    const bool emailCode = challenge.kind == ChallengeKind::emailCode;
    const bool numeric = f.usesNumericInput();
    // The box is rebuilt when there is none or when the mode changes, e.g. switching to a recovery
    // code turns a digit box into a free-text one.
    if (!_code || _codeNumeric != numeric)
        _makeCodeBox(numeric);
    _passwordStep->hide();
    _codeStep->show();

    _codeTitle->setText(emailCode ? s.loginVerifyDevice : s.loginTwoStep);
    if (emailCode) {
        // When the challenge names no address, a generic phrase fills the {email} placeholder
        // instead.
        const QString to = challenge.sentTo.isEmpty() ? s.loginYourAccountEmail : challenge.sentTo;
        _codeHint->setText(QString(s.loginEmailCodeHint).replace(QStringLiteral("{email}"), to));
    } else {
        _codeHint->setText(numeric ? s.loginAuthenticatorHint : s.loginRecoveryHint);
    }
    _codeLabel->setText(numeric ? s.loginVerificationCode : s.loginRecoveryCode);
    _code->setAccessibleName(_codeLabel->text());
    _verify->present(s.loginVerify, s.loginVerifying, f.busy);

    // For email codes, a resendIn of 0 shows the resend link. Any positive value hides it and
    // shows the countdown with {n} filled in, e.g. 30. Neither appears for other challenges.
    _resendLink->setVisible(emailCode && f.resendIn == 0);
    _resendLink->setText(s.loginResend);
    _resendLink->setAccessibleName(s.loginResend);
    _resendLink->setEnabled(!f.busy);
    _resendCountdown->setVisible(emailCode && f.resendIn > 0);
    _resendCountdown->setText(
        QString(s.loginResendIn).replace(QStringLiteral("{n}"), QString::number(f.resendIn)));
    _spamHint->setVisible(emailCode);
    _spamHint->setText(s.loginCheckSpam);

    // The recovery link appears only for non-email challenges, and it offers the other input mode:
    // recovery while in digits, authenticator while in free text.
    _recoveryLink->setVisible(!emailCode);
    _recoveryLink->setText(numeric ? s.loginUseRecovery : s.loginUseAuthenticator);
    _recoveryLink->setAccessibleName(_recoveryLink->text());
    _recoveryLink->setEnabled(!f.busy);

    _backLink->setText(s.loginBack);
    _backLink->setAccessibleName(s.loginBack);
    _backLink->setEnabled(!f.busy);
}

// Ignored while a request runs. The email is trimmed but the password is not, so surrounding
// spaces count. _refresh shows or clears the required-field errors before any early return.
QCoro::Task<void> WinLogin::_submit() {
    if (_flow->busy)
        co_return;
    _emailMissing = _email->text().trimmed().isEmpty();
    _passwordMissing = _password->text().isEmpty();
    _refresh();
    if (_emailMissing || _passwordMissing)
        co_return;
    // The screen may be destroyed while the request is awaited; the guarded pointer tells the code
    // after it to stop.
    QPointer<WinLogin> self(this);
    const std::optional<QString> error =
        co_await _flow->submitPassword(_email->text().trimmed(), _password->text());
    if (!self)
        co_return;
    _clearCode(); // a new code step starts empty
    // Focus moves to the code box only if the flow now asks for a code.
    if (_flow->challenge)
        _focusCode();
    if (error)
        showInfo(this, _controller.strings().loginFailed, *error, true);
}

QCoro::Task<void> WinLogin::_submitCode() {
    // Does nothing while busy or before a box exists. On an error the box is emptied so the user
    // types the code again; on success nothing more is done here.
    if (_flow->busy || !_code)
        co_return;
    QPointer<WinLogin> self(this);
    const std::optional<QString> error = co_await _flow->submitCode(_code->text());
    if (!self || !error)
        co_return;
    _clearCode();
    showInfo(this, _controller.strings().loginVerifyFailed, *error, true);
}

QCoro::Task<void> WinLogin::_resend() {
    // A resend the flow would not start must not be confirmed as sent.
    if (_flow->busy || _flow->resendIn > 0)
        co_return;
    QPointer<WinLogin> self(this);
    const std::optional<QString> error = co_await _flow->resend();
    if (!self)
        co_return;
    const AppStrings& s = _controller.strings();
    // Focus returns to the code box whether the resend succeeded or failed, with a matching info
    // bar.
    _focusCode();
    if (error)
        showInfo(this, s.loginVerifyFailed, *error, true);
    else
        showInfo(this, s.loginCodeResent, QString(), false);
}

void WinLogin::_back() {
    _clearCode();
    _flow->back();
    // The email field takes focus only once the flow has returned to the password step.
    if (!_flow->challenge)
        _email->setFocus(Qt::OtherFocusReason);
}

void WinLogin::_toggleRecovery() {
    // The box is emptied before the switch so nothing typed carries over, and it takes focus
    // afterwards.
    _clearCode();
    _flow->toggleRecovery();
    _focusCode();
}

// The step's field takes the keyboard, wherever the pressed link or button leaves it.
void WinLogin::_focusCode() {
    // Only a box in the visible code step takes focus.
    if (_code && _codeStep->isVisible())
        _code->setFocus(Qt::OtherFocusReason);
}
