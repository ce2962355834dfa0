// What the client keeps about the account and this installation (session, device identity) and the
// panel calls around the subscription.
#include <QDebug>
#include <QUrl>

#include "build_config.h"
#include "panel/panel_api.h"
#include "panel/panel_state.h"
#include "panel/transport_error.h"
#include "platform/secure_store.h"

using nlohmann::ordered_json;

namespace {

std::shared_ptr<SecureStore> store() {
    return panelState().options.secureStore;
}

void reportMemoryOnly() {
    PanelState& state = panelState();
    if (state.reportedNoStore)
        return;
    state.reportedNoStore = true;
    qDebug().noquote() << QStringLiteral(
        "[api] no secure store available: the session is kept in memory only");
}

} // namespace

QCoro::Task<void> PanelApi::saveSession(Session session) {
    auto secure = store();
    // Without a secure store the session lives in the controller only; it is never written elsewhere.
    bool stored = false;
    if (secure) {
        const QString key = QString::fromLatin1(sessionKey);
        const QString value = QString::fromUtf8(session.toJson());
        stored = co_await secure->write(key, value);
    }
    if (!stored)
        reportMemoryOnly();
}

QCoro::Task<std::optional<Session>> PanelApi::restoreSession() {
    auto secure = store();
    if (!secure)
        co_return std::nullopt;
    const std::optional<QString> text = co_await secure->read(QString::fromLatin1(sessionKey));
    if (!text || text->isEmpty())
        co_return std::nullopt;
    co_return Session::fromJson(text->toUtf8());
}

QCoro::Task<void> PanelApi::clearSession() {
    if (auto secure = store())
        co_await secure->remove(QString::fromLatin1(sessionKey));
}

QCoro::Task<std::optional<DeviceIdentity>> PanelApi::_knownDevice() {
    if (panelState().device) {
        // A copy: co_return of an lvalue moves from it, and the cache must stay.
        const DeviceIdentity cached = *panelState().device;
        co_return cached;
    }
    SecureRead got{SecureRead::Outcome::absent, {}};
    if (auto secure = store()) {
        try {
            got = co_await secure->lookup(QString::fromLatin1(deviceKey));
        } catch (const std::exception&) {
            got = SecureRead{};
        }
    }
    PanelState& state = panelState();
    if (state.device) { // settled by another call meanwhile
        const DeviceIdentity cached = *state.device;
        co_return cached;
    }
    // A store that failed, was locked or did not answer in time may well hold the identity and the
    // accounts that trust it: nothing is written over what could not be read.
    if (got.outcome == SecureRead::Outcome::failed)
        co_return std::nullopt;
    if (got.outcome == SecureRead::Outcome::found && !got.value.isEmpty()) {
        if (std::optional<DeviceIdentity> stored = DeviceIdentity::fromJson(got.value.toUtf8())) {
            state.device = stored;
            state.provisionalDevice.reset();
            co_return stored;
        }
    }
    // None stored, or an invalid entry: a new identity replaces it (the one this run has already
    // handed out while the store could not be read, if any).
    DeviceIdentity fresh = DeviceIdentity::generate();
    if (state.provisionalDevice)
        fresh = *state.provisionalDevice;
    state.provisionalDevice.reset();
    co_await _saveDevice(fresh);
    co_return fresh;
}

QCoro::Task<DeviceIdentity> PanelApi::device() {
    {
        const PanelState& state = panelState();
        if (!state.device && state.provisionalDevice && !state.deviceRetry.hasExpired()) {
            const DeviceIdentity provisional = *state.provisionalDevice;
            co_return provisional;
        }
    }
    const std::optional<DeviceIdentity> known = co_await _knownDevice();
    if (known) {
        const DeviceIdentity identity = *known;
        co_return identity;
    }
    // The store could not be read: this run goes on with a provisional identity, kept in memory
    // only, and the store is asked again later.
    PanelState& state = panelState();
    if (!state.provisionalDevice)
        state.provisionalDevice = DeviceIdentity::generate();
    state.deviceRetry = QDeadlineTimer(state.options.deviceRetryInterval);
    const DeviceIdentity provisional = *state.provisionalDevice;
    co_return provisional;
}

QCoro::Task<void> PanelApi::_saveDevice(DeviceIdentity identity) {
    panelState().device = identity;
    try {
        if (auto secure = store())
            co_await secure->write(QString::fromLatin1(deviceKey), QString::fromUtf8(identity.toJson()));
    } catch (const std::exception&) {
        // The identity then lives in memory for this run.
    }
}

QCoro::Task<void> PanelApi::trustDeviceOnce(QString authData, QString email) {
    try {
        // Only the identity the store holds is trusted and recorded: with a store that could not
        // be read, this waits for the next sign-in or start.
        const std::optional<DeviceIdentity> identity = co_await _knownDevice();
        const QString key = DeviceIdentity::accountKey(email);
        if (!identity || identity->trustedFor.contains(key))
            co_return;
        const ordered_json fields = co_await _deviceFields();
        co_await _requestJson(QStringLiteral("POST"), QStringLiteral("/api/v1/access/device/trust"), fields,
                              authData);
        std::optional<DeviceIdentity> updated = co_await _knownDevice();
        if (!updated)
            co_return;
        updated->trustedFor.insert(key);
        co_await _saveDevice(*updated);
    } catch (const std::exception&) {
        // Tried again at the next sign-in or start.
    }
}

QCoro::Task<ordered_json> PanelApi::_deviceFields() {
    const DeviceIdentity identity = co_await device();
    ordered_json fields = ordered_json::object();
    fields["device_id"] = identity.id.toStdString();
    fields["device_name"] = deviceName().toStdString();
    fields["platform"] = "windows";
    fields["app_version"] = KARVI_VERSION;
    co_return fields;
}

QString PanelApi::_deviceNameFor(const QString& hostName) {
    QString host = hostName.trimmed();
    if (host.endsWith(QStringLiteral(".local"), Qt::CaseInsensitive))
        host.chop(6);
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        host.clear();
    QString name = host.isEmpty() ? QStringLiteral("Windows") : QStringLiteral("Windows \u00B7 ") + host;
    return name.left(64);
}

QString PanelApi::deviceName() {
    PanelState& state = panelState();
    if (!state.deviceName) {
        QString host;
        try {
            host = state.options.hostName ? state.options.hostName() : QString();
        } catch (const std::exception&) {
            host.clear();
        }
        state.deviceName = _deviceNameFor(host);
    }
    return *state.deviceName;
}

QCoro::Task<std::pair<QString, PlanInfo>> PanelApi::fetchSubscribeInfo(QString authData) {
    const ordered_json answer = co_await _requestJson(
        QStringLiteral("GET"), QStringLiteral("/api/v1/access/getSubscribe"), std::nullopt, authData);
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        throw ApiException(QStringLiteral("unexpected getSubscribe response"));
    const auto url = data->find("subscribe_url");
    const QString subscribeUrl = url == data->end() ? QString() : panelJsonText(*url);
    if (subscribeUrl.isEmpty())
        throw ApiException(QStringLiteral("no subscribe_url in response"));
    co_return std::make_pair(subscribeUrl, PlanInfo::fromData(*data));
}

QCoro::Task<void> PanelApi::openSubscribeGate(QString authData) {
    try {
        co_await _requestJson(QStringLiteral("POST"), QStringLiteral("/api/v1/access/openSubscribe"),
                              std::nullopt, authData);
    } catch (const std::exception&) {
        // The answer does not matter, nor does a failure.
    }
}

QCoro::Task<QString> PanelApi::downloadProfile(QString url) {
    const QUrl parsed(url);
    const QString scheme = parsed.scheme();
    // Only an absolute web address is fetched; anything else would be resolved against the panel.
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")))
        throw ApiException(QStringLiteral("subscription download failed (0)"));
    if (panelState().options.subscriptionNeedsHttps && scheme != QStringLiteral("https"))
        throw ApiException(QStringLiteral("subscription URL must use https"));
    const HttpAnswer answer = co_await _send(QStringLiteral("GET"), url, {}, std::nullopt, _downloadLimits());
    const QString body = QString::fromUtf8(answer.body);
    if (answer.status >= 200 && answer.status <= 299 && !body.trimmed().isEmpty()) {
        if (body.contains(QStringLiteral("proxies")))
            co_return body;
        throw ApiException(QStringLiteral("subscription content is not a clash config"));
    }
    throw ApiException(QStringLiteral("subscription download failed (%1)").arg(answer.status));
}
