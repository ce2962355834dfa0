// The controller's side of the account panel: completing a sign-in, choosing the API base at
// start-up, and restoring and re-validating the stored session.
#include <QDebug>
#include <QPointer>
#include <QUrl>

#include "panel/panel_api.h"
#include "platform/clock.h"
#include "state/app_controller.h"

// Returns a challenge when the panel asks for a second step, or nothing once signed in. It also
// returns nothing when the controller was destroyed during the request.
QCoro::Task<std::optional<LoginChallenge>> AppController::login(QString email, QString password) {
    QPointer<AppController> self(this);
    LoginResult result = co_await PanelApi::login(std::move(email), std::move(password));
    if (!self)
        co_return std::nullopt;
    co_return _applyLogin(std::move(result));
}

// Same outcome rules as login, for the code that answers a challenge.
QCoro::Task<std::optional<LoginChallenge>> AppController::verifyLogin(LoginChallenge challenge,
                                                                      QString code) {
    QPointer<AppController> self(this);
    LoginResult result = co_await PanelApi::verifyChallenge(std::move(challenge), std::move(code));
    if (!self)
        co_return std::nullopt;
    co_return _applyLogin(std::move(result));
}

// A challenge is handed back untouched. On success, the session and plan are set and the account
// data is loaded before listeners hear of it. The profile fetch and the device trust run on
// without being awaited.
std::optional<LoginChallenge> AppController::_applyLogin(LoginResult result) {
    if (auto* challenge = std::get_if<LoginChallenge>(&result))
        return *challenge;
    auto& done = std::get<LoginDone>(result);
    _session = done.session;
    _plan = done.plan;
    // This account's rules, landing nodes and choices, not those of whoever signed in before.
    _loadAccountData();
    // The root view switches from the sign-in screen to the shell on this notification.
    notifyListeners();
    ensureProfile();                                                      // not awaited
    PanelApi::trustDeviceOnce(done.session.authData, done.session.email); // not awaited
    return std::nullopt;
}

// The fallback callback is installed before any choice is made. A stored zone is used if its age
// lies in [0, apiZoneMaxAgeMs). A negative age, as when the clock went back and apiZoneAt is later
// than now, forces a probe. A successful probe stores the host and the time.
QCoro::Task<void> AppController::_selectApiBase() {
    QPointer<AppController> self(this);
    PanelApi::setOnFallback([self] {
        // The zone failed; the next start probes again.
        if (!self)
            return;
        self->_settings.apiZoneHost.clear();
        self->_settings.apiZoneAt = 0;
        self->_saveSettings(); // not awaited
    });

    const std::optional<QString> candidate =
        _settings.apiZoneHost.isEmpty()
            ? std::nullopt
            : PanelApi::normalizeApiBase(QStringLiteral("https://") + _settings.apiZoneHost);
    const qint64 now = _deps.clock->nowMs();
    if (candidate && now - _settings.apiZoneAt >= 0 && now - _settings.apiZoneAt < apiZoneMaxAgeMs) {
        PanelApi::useBaseUrl(*candidate);
        co_return;
    }

    const auto probed = co_await PanelApi::probeZone();
    if (!self)
        co_return;
    if (probed) {
        PanelApi::useBaseUrl(probed->second);
        _settings.apiZoneHost = QUrl(probed->second).authority(QUrl::FullyEncoded);
        _settings.apiZoneAt = now;
        co_await _saveSettings();
        co_return;
    }
    // An expired zone is still preferred to the default origin.
    if (candidate)
        PanelApi::useBaseUrl(*candidate);
}

// Any std::exception during the restore leaves no session. The result is recorded only if the
// controller still exists.
QCoro::Task<void> AppController::_restoreSession() {
    QPointer<AppController> self(this);
    std::optional<Session> restored;
    try {
        restored = co_await PanelApi::restoreSession();
    } catch (const std::exception&) {
        restored.reset();
    }
    if (self)
        _session = restored;
}

// Only an unauthorized ApiException signs the user out: the stored session is cleared and the
// session and plan are dropped. Network or other failures keep the stored session. On success the
// plan and subscribe URL are refreshed and saved.
QCoro::Task<void> AppController::_refreshSession() {
    if (!_session)
        co_return;
    QPointer<AppController> self(this);
    const Session stored = *_session;
    bool rejected = false;
    try {
        const auto [subscribeUrl, planInfo] = co_await PanelApi::fetchSubscribeInfo(stored.authData);
        if (!self)
            co_return;
        _plan = planInfo;
        // The email and auth data are kept, and only the subscribe URL comes from the reply.
        _session = Session{stored.email, stored.authData, subscribeUrl};
        co_await PanelApi::saveSession(*_session);
        PanelApi::trustDeviceOnce(stored.authData, stored.email); // not awaited
    } catch (const ApiException& error) {
        rejected = error.isUnauthorized();
        if (!rejected)
            qDebug().noquote() << QStringLiteral("[api] session check failed, keeping the stored session");
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("[api] session check failed, keeping the stored session");
    }
    if (!rejected)
        co_return;
    qDebug().noquote() << QStringLiteral("[api] the panel rejected the stored session; signing out");
    co_await PanelApi::clearSession();
    if (!self)
        co_return;
    _session.reset();
    _plan.reset();
}
