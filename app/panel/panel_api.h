#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

#include "build_config.h"
#include "panel/api_exception.h"
#include "panel/login_result.h"
#include "panel/panel_http_client.h"
#include "panel/session.h"

class SecureStore;

// Client of the account panel's web API. Static: there is one panel client per process, shared by
// every panel request and by subscription downloads.
class PanelApi {
public:
    static const QString userAgent;      // "KarviClientForWindows/v1.0.18"
    static const char* const sessionKey; // "karvi_client_session"
    static const char* const deviceKey;  // "karvi_client_device"
    // The most a panel answer or a subscription may hold; more is refused while it arrives.
    static constexpr qint64 apiReplyLimit = 1024 * 1024;
    static constexpr qint64 subscriptionLimit = 16 * 1024 * 1024;

    // What the process-wide client is built from. The defaults come from the build settings; tests
    // install their own (a simulator's origin, short limits, their own certificate).
    struct Options {
        QString defaultBaseUrl;
        std::chrono::milliseconds connectTimeout{12000};
        std::chrono::milliseconds receiveTimeout{20000};
        std::chrono::milliseconds probeTimeout{3000};
        // The longest a whole panel call or subscription download may take, however the server
        // spaces its bytes.
        std::chrono::milliseconds apiTotalTimeout{60000};
        std::chrono::milliseconds downloadTotalTimeout{120000};
        // The subscription is fetched over TLS only (always in a product build).
        bool subscriptionNeedsHttps = KARVI_PRODUCT_BUILD;
        QList<QSslCertificate> extraCaCertificates;
        std::shared_ptr<SecureStore> secureStore; // none: nothing is kept beyond the process
        std::function<QString()> hostName;        // the computer's name (for the device name)
        // How long the device identity is not asked of a store that could not be read.
        std::chrono::milliseconds deviceRetryInterval{60000};

        // The build's settings; a development build takes KARVI_PANEL_ORIGIN from the environment
        // when it is set.
        static Options fromBuild();
    };

    // Forgets every piece of process state (client, base, failure count, fallback, caches) and
    // starts over from `options`.
    static void configure(Options options);
    static void setSecureStore(std::shared_ptr<SecureStore> store);

    // --- Transport and base -----------------------------------------------------------------
    static QString defaultBaseUrl();
    static QString baseUrl();
    static void useBaseUrl(const QString& url);
    static std::optional<QString> normalizeApiBase(const std::optional<QString>& text);
    static HttpTransport adapterFor(const QString& url);
    // (zone, api base) named by the default origin, or none; never throws.
    static QCoro::Task<std::optional<std::pair<QString, QString>>> probeZone();
    // Run once when requests give up on a zone base and return to the default origin.
    static void setOnFallback(std::function<void()> callback);

    // Value of the "Content-Language" header of every panel request: "zh-CN" or "en-US".
    // Set by the controller from the UI language before the first request and on every switch.
    static QString language();
    static void setLanguage(const QString& value);

    // One panel call; the answer's JSON object, or ApiException.
    static QCoro::Task<nlohmann::ordered_json> _requestJson(QString method, QString path,
                                                            std::optional<nlohmann::ordered_json> body = {},
                                                            std::optional<QString> authData = {},
                                                            bool onlyRetryUnsent = false);
    // The raw exchange under _requestJson: status, body and protocol, transport failures thrown.
    // Without limits, those of a panel call.
    static QCoro::Task<HttpAnswer> _send(QString method, QString target, HttpHeaders headers,
                                         std::optional<QByteArray> body,
                                         std::optional<RequestLimits> limits = std::nullopt);
    // The limits of a panel call and of a subscription download.
    static RequestLimits _apiLimits();
    static RequestLimits _downloadLimits();
    static QString _snippet(const QString& text);
    static QString _errorMessage(const nlohmann::ordered_json& object);
    static bool _noteConnectFailure();
    static int _connectFailures();
    static bool _fellBack();

    // --- Sign-in ----------------------------------------------------------------------------
    static QCoro::Task<LoginResult> login(QString email, QString password);
    static QCoro::Task<LoginResult> verifyChallenge(LoginChallenge challenge, QString code);
    static QCoro::Task<int> resendDeviceCode(LoginChallenge challenge);
    static QCoro::Task<LoginResult> _loginResult(QString email, nlohmann::ordered_json answer,
                                                 bool afterChallenge = false);
    static QString _pick(const nlohmann::ordered_json& answer, const char* key);
    static int _pickInt(const nlohmann::ordered_json& answer);

    // --- Session, device, subscription --------------------------------------------------------
    static QCoro::Task<void> saveSession(Session session);
    static QCoro::Task<std::optional<Session>> restoreSession();
    static QCoro::Task<void> clearSession();
    static QCoro::Task<DeviceIdentity> device();
    // The identity the store holds (cached after the first read; created and written when the
    // store holds none or an invalid one). None when the store could not be read.
    static QCoro::Task<std::optional<DeviceIdentity>> _knownDevice();
    static QCoro::Task<void> _saveDevice(DeviceIdentity identity);
    static QCoro::Task<void> trustDeviceOnce(QString authData, QString email);
    static QCoro::Task<nlohmann::ordered_json> _deviceFields();
    static QString deviceName();
    // The device name for a given host name (the rule behind deviceName()).
    static QString _deviceNameFor(const QString& hostName);
    static QCoro::Task<std::pair<QString, PlanInfo>> fetchSubscribeInfo(QString authData);
    static QCoro::Task<void> openSubscribeGate(QString authData);
    static QCoro::Task<QString> downloadProfile(QString url);
};
