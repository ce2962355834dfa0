/*
 * Holds the panel session and plan, and runs the panel calls that make and keep them.
 * selectApiBase picks the base URL from a cached zone or a probe, and restore then check load and
 * verify the stored session. login and verify reach apply through _applyAnswer, and renew
 * refreshes the plan and the subscription URL. Each coroutine holds a QPointer to this object and
 * checks it after its awaits before touching members. The hooks reach the owner's settings, zone
 * saving and sign-in handling.
 */
#include "state/account_session.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

#include "panel/panel_api.h"
#include "platform/clock.h"
#include "state/settings.h"

AccountSession::AccountSession(Hooks hooks, Clock& clock, QObject* parent)
    : QObject(parent)
    , _hooks(std::move(hooks))
    , _clock(clock) {}

QCoro::Task<void> AccountSession::selectApiBase() {
    QPointer<AccountSession> self(this);
    // The callback captures a QPointer, so it does nothing once this object is gone. An empty host
    // with time 0 forgets the cached zone.
    PanelApi::setOnFallback([self] {
        // The zone failed; the next start probes again.
        if (self)
            self->_hooks.saveZone(QString(), 0); // not awaited
    });

    const Settings& settings = _hooks.settings();
    const std::optional<QString> candidate =
        settings.apiZoneHost.isEmpty()
            ? std::nullopt
            : PanelApi::normalizeApiBase(QStringLiteral("https://") + settings.apiZoneHost);
    const qint64 now = _clock.nowMs();
    // A negative age, meaning the clock went back, counts as expired. A zone saved two hours ago
    // has age 7,200,000 ms, below 86,400,000, and is used without a probe.
    const qint64 age = now - settings.apiZoneAt;
    if (candidate && age >= 0 && age < apiZoneMaxAgeMs) {
        PanelApi::useBaseUrl(*candidate);
        co_return;
    }

    const auto probed = co_await PanelApi::probeZone();
    if (!self)
        co_return;
    if (probed) {
        PanelApi::useBaseUrl(probed->second);
        // Only the probed URL's authority is stored as the zone host, timed with `now` from before
        // the probe.
        co_await _hooks.saveZone(QUrl(probed->second).authority(QUrl::FullyEncoded), now);
        co_return;
    }
    // An expired zone is still preferred to the default origin.
    if (candidate)
        PanelApi::useBaseUrl(*candidate);
}

QCoro::Task<void> AccountSession::restore() {
    QPointer<AccountSession> self(this);
    std::optional<Session> restored;
    try {
        restored = co_await PanelApi::restoreSession();
    } catch (const std::exception&) {
        restored.reset();
    }
    if (self)
        _session = restored;
}

QCoro::Task<void> AccountSession::check() {
    if (!_session)
        co_return;
    QPointer<AccountSession> self(this);
    // Copied before the await, so the device trust uses the session as it was when the check
    // began.
    const Session stored = *_session;
    bool rejected = false;
    try {
        // renew returns none when the session changed meanwhile, and then no device is trusted.
        if (co_await renew())
            PanelApi::trustDeviceOnce(stored.authData, stored.email); // not awaited
    } catch (const ApiException& error) {
        // Only an unauthorized answer signs out; every other panel error keeps the stored session.
        rejected = error.isUnauthorized();
        if (!rejected)
            qDebug().noquote() << QStringLiteral("[api] session check failed, keeping the stored session");
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("[api] session check failed, keeping the stored session");
    }
    if (!rejected)
        co_return;
    qDebug().noquote() << QStringLiteral("[api] the panel rejected the stored session; signing out");
    // Not through signOut(): the store is cleared even when this object has gone meanwhile.
    co_await PanelApi::clearSession();
    if (self)
        _forget();
}

QCoro::Task<std::optional<LoginChallenge>> AccountSession::login(QString email, QString password) {
    return _applyAnswer(PanelApi::login(std::move(email), std::move(password)));
}

QCoro::Task<std::optional<LoginChallenge>> AccountSession::verify(LoginChallenge challenge, QString code) {
    return _applyAnswer(PanelApi::verifyChallenge(std::move(challenge), std::move(code)));
}

QCoro::Task<std::optional<LoginChallenge>> AccountSession::_applyAnswer(QCoro::Task<LoginResult> answer) {
    QPointer<AccountSession> self(this);
    LoginResult result = co_await std::move(answer);
    if (!self)
        co_return std::nullopt;
    co_return apply(std::move(result));
}

std::optional<LoginChallenge> AccountSession::apply(LoginResult result) {
    // A challenge returns without changing any state. Otherwise the result must hold LoginDone,
    // since std::get throws on any other alternative.
    if (auto* challenge = std::get_if<LoginChallenge>(&result))
        return *challenge;
    auto& done = std::get<LoginDone>(result);
    _session = done.session;
    _plan = done.plan;
    // Session and plan are set before the hook, so the owner sees them when it reloads account
    // data.
    _hooks.signedIn();
    PanelApi::trustDeviceOnce(done.session.authData, done.session.email); // not awaited
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> AccountSession::renew() {
    if (!_session)
        co_return std::nullopt;
    QPointer<AccountSession> self(this);
    const Session stored = *_session;
    const auto [url, plan] = co_await PanelApi::fetchSubscribeInfo(stored.authData);
    // Signed out (or in as someone else) meanwhile: the answer belongs to nobody now.
    if (!self || !_session || _session->authData != stored.authData)
        co_return std::nullopt;
    _plan = plan;
    // The e-mail and auth data stay; only the subscription URL is replaced.
    _session = Session{stored.email, stored.authData, url};
    co_await PanelApi::saveSession(*_session);
    co_return url;
}

QCoro::Task<void> AccountSession::signOut() {
    QPointer<AccountSession> self(this);
    co_await PanelApi::clearSession();
    if (self)
        _forget();
}

// Clears memory only. Callers erase the stored session first.
void AccountSession::_forget() {
    _session.reset();
    _plan.reset();
}
