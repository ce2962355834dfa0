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
    return !(challenge && challenge->kind == ChallengeKind::twoFactor && useRecovery);
}

bool LoginFlow::isComplete(const QString& code) const {
    if (!usesNumericInput())
        return false;
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    return sixDigits.match(code.trimmed()).hasMatch();
}

QString LoginFlow::errorText(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const TwoFactorSetupRequired&) {
        return controller.strings().twoFactorSetupFirst;
    } catch (const ApiException& e) {
        const QString trimmed = e.message().trimmed();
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

QCoro::Task<std::optional<QString>> LoginFlow::_run(std::function<QCoro::Task<void>()> operation,
                                                    std::function<bool(const ApiException&)> endsOn) {
    if (busy)
        co_return std::nullopt; // a second click while a request runs does nothing
    QPointer<LoginFlow> self(this);
    busy = true;
    _notify();
    std::exception_ptr failure;
    try {
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (!failure) {
        busy = false;
        _notify();
        co_return std::nullopt;
    }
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
    try {
        text = errorText(failure);
    } catch (...) {
        busy = false;
        _notify();
        throw;
    }
    busy = false;
    _notify();
    co_return text;
}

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
    const int remaining = ms > 0 ? int((ms + 999) / 1000) : 0;
    if (remaining == resendIn)
        return;
    resendIn = remaining;
    if (remaining == 0)
        _timer.stop();
    _notify();
}

QCoro::Task<std::optional<QString>> LoginFlow::submitPassword(QString email, QString password) {
    QPointer<LoginFlow> self(this);
    co_return co_await _run(
        [self, email, password]() -> QCoro::Task<void> {
            AppController* owner = self ? &self->controller : nullptr;
            if (!owner)
                co_return;
            auto next = co_await owner->login(email, password);
            if (self)
                self->_enter(std::move(next));
        },
        [](const ApiException& e) { return e.endsChallenge(); });
}

QCoro::Task<std::optional<QString>> LoginFlow::submitCode(QString code) {
    if (!challenge)
        co_return std::nullopt;
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        co_return controller.strings().enterCode;
    if (usesNumericInput() && !isComplete(trimmed))
        co_return controller.strings().enterAllSixDigits;
    QPointer<LoginFlow> self(this);
    const LoginChallenge current = *challenge;
    co_return co_await _run(
        [self, current, trimmed]() -> QCoro::Task<void> {
            AppController* owner = self ? &self->controller : nullptr;
            if (!owner)
                co_return;
            auto next = co_await owner->verifyLogin(current, trimmed);
            if (self)
                self->_enter(std::move(next));
        },
        [](const ApiException& e) { return e.endsChallenge(); });
}

QCoro::Task<std::optional<QString>> LoginFlow::resend() {
    if (!challenge || resendIn > 0)
        co_return std::nullopt;
    QPointer<LoginFlow> self(this);
    const LoginChallenge current = *challenge;
    co_return co_await _run(
        [self, current]() -> QCoro::Task<void> {
            const int seconds = co_await PanelApi::resendDeviceCode(current);
            if (self)
                self->_countdown(seconds);
        },
        [](const ApiException& e) { return e.ticketDead(); });
}

void LoginFlow::toggleRecovery() {
    useRecovery = !useRecovery;
    _notify();
}

void LoginFlow::back() {
    _enter(std::nullopt);
}
