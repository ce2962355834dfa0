// The sign-in dialogue with the panel: the three calls and the classification of their answers.
#include <QDebug>

#include "panel/panel_api.h"

using nlohmann::ordered_json;

// Looks the key up in the answer's "data" member when that member is an object, otherwise in the
// answer itself. When "data" is an object, a key at the top level is never consulted. Yields an
// empty string when the chosen source is not an object or lacks the key; any other value is turned
// into text by panelJsonText.
QString PanelApi::_pick(const ordered_json& answer, const char* key) {
    const auto data = answer.find("data");
    const ordered_json& source = (data != answer.end() && data->is_object()) ? *data : answer;
    if (!source.is_object())
        return QString();
    const auto it = source.find(key);
    return it == source.end() ? QString() : panelJsonText(*it);
}

// Reads "resend_after" as a decimal count of seconds and falls back to 60 when it is missing, not
// a number, or negative: "30" gives 30, while "-5", "2.5" or an absent key give 60.
int PanelApi::_pickInt(const ordered_json& answer) {
    bool ok = false;
    const int seconds = _pick(answer, "resend_after").toInt(&ok, 10);
    return ok && seconds >= 0 ? seconds : 60;
}

QCoro::Task<LoginResult> PanelApi::login(QString email, QString password) {
    ordered_json body = ordered_json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    // The device fields are merged after these, so a field returned by _deviceFields with the same
    // name as email, password or two_factor replaces it.
    body["two_factor"] = 1;
    const ordered_json fields = co_await _deviceFields();
    for (const auto& [key, value] : fields.items())
        body[key] = value;
    const ordered_json answer =
        co_await _requestJson(QStringLiteral("POST"), QStringLiteral("/api/v1/portal/auth/login"), body);
    LoginResult result = co_await _loginResult(email, answer);
    co_return result;
}

QCoro::Task<LoginResult> PanelApi::verifyChallenge(LoginChallenge challenge, QString code) {
    const bool twoFactor = challenge.kind == ChallengeKind::twoFactor;
    ordered_json body = ordered_json::object();
    body["ticket"] = challenge.ticket.toStdString();
    body["code"] = code.trimmed().toStdString();
    if (twoFactor) {
        // Named, not a temporary: results of co_await are kept out of larger expressions.
        const DeviceIdentity identity = co_await device();
        body["device_id"] = identity.id.toStdString();
    }
    const QString path = twoFactor ? QStringLiteral("/api/v1/portal/auth/twoFactor/verify")
                                   : QStringLiteral("/api/v1/portal/auth/deviceVerify");
    const ordered_json answer = co_await _requestJson(QStringLiteral("POST"), path, body, std::nullopt, true);
    LoginResult result = co_await _loginResult(challenge.email, answer, true);
    co_return result;
}

QCoro::Task<int> PanelApi::resendDeviceCode(LoginChallenge challenge) {
    ordered_json body = ordered_json::object();
    body["ticket"] = challenge.ticket.toStdString();
    const ordered_json answer = co_await _requestJson(
        QStringLiteral("POST"), QStringLiteral("/api/v1/portal/auth/deviceVerify/resend"), body, std::nullopt,
        true);
    co_return _pickInt(answer);
}

// The answer is checked in a fixed order: auth_data means the sign-in is done, two_factor "setup"
// is refused, two_factor "verify" with a ticket asks for a code, and device_verify "email" with a
// ticket asks for an emailed code. Anything else is an error.
QCoro::Task<LoginResult> PanelApi::_loginResult(QString email, ordered_json answer, bool afterChallenge) {
    const QString authData = _pick(answer, "auth_data");
    if (!authData.isEmpty()) {
        std::optional<std::pair<QString, PlanInfo>> info;
        std::optional<ApiException> failure;
        // Nothing is saved and the gate is not opened unless fetchSubscribeInfo succeeds, so a
        // failed fetch leaves no half-stored session.
        try {
            info = co_await fetchSubscribeInfo(authData);
        } catch (const ApiException& error) {
            // Before a challenge the original exception propagates unchanged; after one, it is
            // replaced below by a copy with the same message and status and the third argument
            // set.
            if (!afterChallenge)
                throw;
            // The code is used up: the flow has to start again from the password.
            failure = ApiException(error.message(), error.statusCode, true);
        }
        if (failure)
            throw *failure;
        // The first element of the fetched pair fills the session's subscribeUrl, the third field,
        // as in Session::fromJson.
        Session session{email, authData, info->first};
        co_await saveSession(session);
        co_await openSubscribeGate(authData);
        co_return LoginDone{session, info->second};
    }
    const QString ticket = _pick(answer, "ticket");
    const QString twoFactor = _pick(answer, "two_factor");
    if (twoFactor == QStringLiteral("setup"))
        throw TwoFactorSetupRequired();
    if (twoFactor == QStringLiteral("verify") && !ticket.isEmpty())
        co_return LoginChallenge{ChallengeKind::twoFactor, email, ticket, QString(), 0};
    if (_pick(answer, "device_verify") == QStringLiteral("email") && !ticket.isEmpty())
        co_return LoginChallenge{ChallengeKind::emailCode, email, ticket, _pick(answer, "email"),
                                 _pickInt(answer)};
    throw ApiException(QStringLiteral("no auth token in response"));
}
