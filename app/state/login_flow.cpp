/*
 * Drives the sign-in steps. Each operation sets busy, awaits the controller or panel request, then
 * moves to the returned challenge or restarts the countdown. It then clears busy and turns any
 * failure into text. _enter resets the recovery switch and starts the resend countdown only for an
 * e-mail code step. _countdown stores a deadline from the clock, and _tick rounds the time left up
 * to whole seconds.
 */
#include "state/login_flow.h"

#include <QPointer>
#include <QRegularExpression>

#include "panel/api_exception.h"
#include "panel/panel_api.h"
#include "platform/clock.h"
#include "state/app_controller.h"

LoginFlow::LoginFlow(AppController& controller, Clock* clock, QObject* parent)
    : QObject(parent)
    , controller(controller)
    , _clock(clock ? clock : &Clock::system()) {
    _timer.setInterval(500);
    connect(&_timer, &QTimer::timeout, this, &LoginFlow::_tick);
}

LoginFlow::~LoginFlow() = default;

void LoginFlow::dispose() {
    _disposed = true;
    _timer.stop();
}

void LoginFlow::_notify() {
    if (!_disposed)
        emit changed();
}

bool LoginFlow::usesNumericInput() const {
    // Only the two-factor step with the recovery switch on takes free text; the password step and
    // the e-mail code step count as numeric.
    return !(challenge && challenge->kind == ChallengeKind::twoFactor && useRecovery);
}

bool LoginFlow::isComplete(const QString& code) const {
    if (!usesNumericInput())
        return false;
    static const QRegularExpression sixDigits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    return sixDigits.match(code.trimmed()).hasMatch();
}

QString LoginFlow::errorText(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const TwoFactorSetupRequired&) {
        return controller.strings().twoFactorSetupFirst;
    } catch (const ApiException& e) {
        const QString trimmed = e.message().trimmed();
        // A status in the 400–599 range with a non-empty body that does not start with '<' is
        // shown as the panel sent it; anything else gets the exception's own text.
        if (e.statusCode && *e.statusCode >= 400 && *e.statusCode <= 599 && !trimmed.isEmpty() &&
            !trimmed.startsWith(u'<'))
            return trimmed; // the panel's own words
        return e.toString();
    } catch (const KarviException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

void LoginFlow::_begin() {
    busy = true;
    _notify();
}

std::optional<QString> LoginFlow::_finish(std::exception_ptr failure, EndsOn endsOn) {
    if (!failure) {
        busy = false;
        _notify();
        return std::nullopt;
    }
    // Only on a code step: if the failure is an ApiException that endsOn judges final, the flow
    // returns to the password step before the text is made.
    if (challenge) {
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException& e) {
            if (endsOn(e))
                _enter(std::nullopt);
        } catch (...) {
        }
    }
    QString text;
    // errorText rethrows any exception it does not match, such as one not derived from
    // std::exception; busy is cleared and changed() sent before it propagates, so the screen is
    // not left busy.
    try {
        text = errorText(failure);
    } catch (...) {
        busy = false;
        _notify();
        throw;
    }
    busy = false;
    _notify();
    return text;
}

namespace {
bool endsChallenge(const ApiException& e) {
    return e.endsChallenge();
}
bool ticketDead(const ApiException& e) {
    return e.ticketDead();
}
} // namespace

void LoginFlow::_enter(std::optional<LoginChallenge> next) {
    challenge = std::move(next);
    useRecovery = false;
    _countdown(challenge && challenge->kind == ChallengeKind::emailCode ? challenge->resendAfter : 0);
}

void LoginFlow::_countdown(int seconds) {
    _timer.stop();
    _deadlineMs = _clock->nowMs() + qint64(seconds) * 1000;
    resendIn = seconds;
    if (seconds > 0 && !_disposed)
        _timer.start();
    _notify();
}

void LoginFlow::_tick() {
    const qint64 ms = _deadlineMs - _clock->nowMs();
    // Rounds up: 1 ms left shows 1 and 1001 ms shows 2, so the count reaches 0 only at the
    // deadline itself.
    const int remaining = ms > 0 ? int((ms + 999) / 1000) : 0;
    // The timer fires twice a second, so most ticks find the same whole second and emit nothing.
    if (remaining == resendIn)
        return;
    resendIn = remaining;
    if (remaining == 0)
        _timer.stop();
    _notify();
}

// Each operation: nothing while another runs (a second click does nothing), then the request,
// then the step it leads to. The object may go away while the request runs.
QCoro::Task<std::optional<QString>> LoginFlow::submitPassword(QString email, QString password) {
    if (busy)
        co_return std::nullopt;
    QPointer<LoginFlow> self(this);
    _begin();
    std::exception_ptr failure;
    try {
        std::optional<LoginChallenge> next = co_await controller.login(email, password);
        if (self)
            _enter(std::move(next));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    co_return _finish(failure, &endsChallenge);
}

QCoro::Task<std::optional<QString>> LoginFlow::submitCode(QString code) {
    if (!challenge)
        co_return std::nullopt;
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        co_return controller.strings().enterCode;
    // Empty and incomplete numeric codes are refused before the busy check, so their hint shows
    // even while a request runs.
    if (usesNumericInput() && !isComplete(trimmed))
        co_return controller.strings().enterAllSixDigits;
    if (busy)
        co_return std::nullopt;
    QPointer<LoginFlow> self(this);
    // Copied so the request keeps the challenge it was made for, even if the step changes while it
    // waits.
    const LoginChallenge current = *challenge;
    _begin();
    std::exception_ptr failure;
    try {
        std::optional<LoginChallenge> next = co_await controller.verifyLogin(current, trimmed);
        if (self)
            _enter(std::move(next));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    co_return _finish(failure, &endsChallenge);
}

QCoro::Task<std::optional<QString>> LoginFlow::resend() {
    // No resend while the countdown runs or another operation is busy; a failure that ticketDead
    // accepts returns to the password step.
    if (!challenge || resendIn > 0 || busy)
        co_return std::nullopt;
    QPointer<LoginFlow> self(this);
    const LoginChallenge current = *challenge;
    _begin();
    std::exception_ptr failure;
    try {
        const int seconds = co_await PanelApi::resendDeviceCode(current);
        if (self)
            _countdown(seconds);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    co_return _finish(failure, &ticketDead);
}

void LoginFlow::toggleRecovery() {
    useRecovery = !useRecovery;
    _notify();
}

void LoginFlow::back() {
    // Back to the password step; the zero countdown also stops the timer.
    _enter(std::nullopt);
}
