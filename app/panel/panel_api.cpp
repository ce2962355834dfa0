// The panel's transport: the shared client, one JSON call with its message rules, the connection
// failure accounting with its one-time fallback, and the zone probe.
#include "panel/panel_api.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include "build_config.h"
#include "panel/panel_state.h"
#include "panel/transport_error.h"
#include "platform/json_reader.h"

using nlohmann::ordered_json;

const QString PanelApi::userAgent = QStringLiteral("KarviClientForWindows/v" KARVI_VERSION);
const char* const PanelApi::sessionKey = "karvi_client_session";
const char* const PanelApi::deviceKey = "karvi_client_device";

PanelApi::Options PanelApi::Options::fromBuild() {
    Options options;
    options.defaultBaseUrl = QStringLiteral(KARVI_PANEL_ORIGIN);
#if !KARVI_PRODUCT_BUILD
    // Development builds can be pointed at a simulator on any port (run.sh does).
    const QString fromEnvironment = qEnvironmentVariable("KARVI_PANEL_ORIGIN").trimmed();
    if (!fromEnvironment.isEmpty())
        options.defaultBaseUrl = fromEnvironment;
#endif
    while (options.defaultBaseUrl.endsWith(u'/'))
        options.defaultBaseUrl.chop(1);
    // The host name is looked up only when deviceName() first asks for it, not while the options
    // are built.
    options.hostName = [] { return QHostInfo::localHostName(); };
    return options;
}

// A function-local static: it is built once, on first use, from the build's options, and
// configure() later assigns over it rather than replacing it.
PanelState& panelState() {
    static PanelState state = [] {
        PanelState fresh;
        fresh.options = PanelApi::Options::fromBuild();
        return fresh;
    }();
    return state;
}

// The client is created lazily from whatever options are current, so after configure() resets the
// state, the next call builds a fresh client from the new options.
PanelHttpClient& panelClient() {
    PanelState& state = panelState();
    if (!state.client) {
        // Every status is an answer; _requestJson judges it. Bodies are read as text by the caller.
        PanelHttpClient::Options options;
        options.connectTimeout = state.options.connectTimeout;
        options.receiveTimeout = state.options.receiveTimeout;
        options.baseUrl = state.options.defaultBaseUrl;
        options.defaultHeaders = {{QByteArrayLiteral("User-Agent"), PanelApi::userAgent.toUtf8()}};
        // The transport follows the default origin's scheme; useBaseUrl() changes it later only
        // when the scheme changes.
        options.transport = PanelApi::adapterFor(state.options.defaultBaseUrl);
        options.extraCaCertificates = state.options.extraCaCertificates;
        state.client = std::make_unique<PanelHttpClient>(std::move(options));
        // The client's network objects must not outlive the application: the state itself is
        // static and would otherwise leave them (and the network thread of their manager) running
        // while Qt is torn down.
        static const bool releasedWithTheApplication = [] {
            qAddPostRoutine([] {
                PanelHttpClient::applicationEnding();
                panelState().client.reset();
            });
            return true;
        }();
        Q_UNUSED(releasedWithTheApplication);
    }
    return *state.client;
}

// Every field of the state, including the client, the failure count, the fallback flag and the
// device caches, is reset; only the language survives. Trailing slashes are trimmed and a missing
// hostName is given the default, as fromBuild() does.
void PanelApi::configure(Options options) {
    PanelState& state = panelState();
    while (options.defaultBaseUrl.endsWith(u'/'))
        options.defaultBaseUrl.chop(1);
    if (!options.hostName)
        options.hostName = [] { return QHostInfo::localHostName(); };
    const QString language = state.language;
    state = PanelState();
    state.options = std::move(options);
    state.language = language;
}

void PanelApi::setSecureStore(std::shared_ptr<SecureStore> store) {
    panelState().options.secureStore = std::move(store);
}

QString PanelApi::defaultBaseUrl() {
    return panelState().options.defaultBaseUrl;
}

QString PanelApi::baseUrl() {
    return panelClient().options().baseUrl;
}

QString PanelApi::language() {
    return panelState().language;
}

void PanelApi::setLanguage(const QString& value) {
    panelState().language = value;
}

void PanelApi::setOnFallback(std::function<void()> callback) {
    panelState().onFallback = std::move(callback);
}

int PanelApi::_connectFailures() {
    return panelState().connectFailures;
}

bool PanelApi::_fellBack() {
    return panelState().fellBack;
}

HttpTransport PanelApi::adapterFor(const QString& url) {
    const QUrl parsed(url);
    return HttpTransport{parsed.isValid() && parsed.scheme() == QStringLiteral("https")};
}

// Resets the failure count, so a newly chosen base gets its own two attempts. The fellBack flag is
// left alone, so a fallback that has happened stays final.
void PanelApi::useBaseUrl(const QString& url) {
    PanelHttpClient& client = panelClient();
    const QUrl current(client.options().baseUrl);
    const QUrl next(url);
    const QString currentScheme = current.isValid() ? current.scheme() : QString();
    const QString nextScheme = next.isValid() ? next.scheme() : QString();
    if (currentScheme != nextScheme)
        client.options().transport = adapterFor(url);
    client.options().baseUrl = url;
    panelState().connectFailures = 0;
}

std::optional<QString> PanelApi::normalizeApiBase(const std::optional<QString>& text) {
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QStringLiteral("/"))
        return std::nullopt;
    // No user information is left, so the authority is the host and an explicitly named port.
    return QStringLiteral("https://") + url.authority(QUrl::FullyEncoded);
}

// Returns true when the caller should send the request again. On a zone base, the first failure
// raises the count to 1 and the same base is retried; the second sets fellBack, switches to the
// default origin, runs the callback once and retries there. After that, and on the default origin,
// it returns false.
bool PanelApi::_noteConnectFailure() {
    PanelState& state = panelState();
    if (state.fellBack)
        return false;
    const QString current = baseUrl();
    if (current == state.options.defaultBaseUrl)
        return false; // requests to the default origin are never repeated
    if (++state.connectFailures < 2)
        return true;
    state.fellBack = true;
    useBaseUrl(state.options.defaultBaseUrl);
    qDebug().noquote() << QStringLiteral("[api] %1 unreachable (2 connection failures), falling back to %2")
                              .arg(PanelHttpClient::authority(current),
                                   PanelHttpClient::authority(state.options.defaultBaseUrl));
    if (state.onFallback)
        state.onFallback();
    return true;
}

// Whitespace runs collapse to single spaces first; a 150-character result becomes its first 120
// characters plus an ellipsis.
QString PanelApi::_snippet(const QString& text) {
    const QString collapsed = text.simplified();
    if (collapsed.size() > 120)
        return collapsed.left(120) + QChar(0x2026);
    return collapsed;
}

namespace {

// The text form of a value inside an error object: strings as they are, lists and maps spelled out
// as "[a, b]" and "{key: value}".
QString readable(const ordered_json& value) {
    if (value.is_null())
        return QStringLiteral("null");
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        QStringList parts;
        for (const auto& element : value)
            parts << readable(element);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    if (value.is_object()) {
        QStringList parts;
        for (const auto& [key, element] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + readable(element);
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    return panelJsonText(value);
}

// With onlyRetryUnsent set, only connection timeouts and connection errors count. Otherwise
// certificate failures and unknown failures that carry a cause count as well.
bool isConnectionFailure(const TransportError& error, bool onlyRetryUnsent) {
    switch (error.kind()) {
    case TransportErrorKind::connectionTimeout:
    case TransportErrorKind::connectionError:
        return true;
    case TransportErrorKind::badCertificate:
        return !onlyRetryUnsent;
    case TransportErrorKind::unknown:
        return !onlyRetryUnsent && error.cause() != TransportCause::none;
    default:
        return false;
    }
}

} // namespace

// Precedence: a non-empty "message", then the "errors" map with the first entry of each list
// ({"errors":{"email":["taken","bad"],"pw":null}} gives "email: taken"), then the whole object
// spelled out. A non-object or empty object gives "no error detail".
QString PanelApi::_errorMessage(const ordered_json& object) {
    if (!object.is_object() || object.empty())
        return QStringLiteral("no error detail");
    const auto message = object.find("message");
    if (message != object.end() && !message->is_null()) {
        const QString text = readable(*message);
        if (!text.isEmpty())
            return text;
    }
    const auto errors = object.find("errors");
    if (errors != object.end() && errors->is_object()) {
        QStringList parts;
        for (const auto& [key, value] : errors->items()) {
            if (value.is_null())
                continue;
            const QString name = QString::fromStdString(key);
            if (value.is_array() && !value.empty())
                parts << name + QStringLiteral(": ") + readable(value.front());
            else
                parts << name + QStringLiteral(": ") + readable(value);
        }
        if (!parts.isEmpty())
            return parts.join(QStringLiteral("; "));
    }
    return readable(object);
}

RequestLimits PanelApi::_apiLimits() {
    // Panel calls carry the Authorization value or a password: they stay with the panel's origin.
    return RequestLimits{apiReplyLimit, panelState().options.apiTotalTimeout, false};
}

RequestLimits PanelApi::_downloadLimits() {
    // The download carries no secret header; the provider may serve it from another origin.
    return RequestLimits{subscriptionLimit, panelState().options.downloadTotalTimeout, true};
}

QCoro::Task<HttpAnswer> PanelApi::_send(QString method, QString target, HttpHeaders headers,
                                        std::optional<QByteArray> body, std::optional<RequestLimits> limits) {
    const RequestLimits applied = limits.value_or(_apiLimits());
    HttpAnswer answer =
        co_await panelClient().send(method.toLatin1(), target, std::move(headers), std::move(body), applied);
    co_return answer;
}

// The loop repeats a request only when _noteConnectFailure() asks for it, which happens at most
// twice in a row; every other path returns or throws.
QCoro::Task<ordered_json> PanelApi::_requestJson(QString method, QString path,
                                                 std::optional<ordered_json> body,
                                                 std::optional<QString> authData, bool onlyRetryUnsent) {
    for (;;) {
        HttpHeaders headers;
        std::optional<QByteArray> payload;
        if (body) {
            headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
            // Compact output; the replace handler substitutes invalid UTF-8 in strings instead of
            // throwing while the body is built.
            payload =
                QByteArray::fromStdString(body->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
        }
        if (authData)
            headers.append({QByteArrayLiteral("Authorization"), authData->toUtf8()});
        // Sent on every call, with whatever language() holds, even before the controller has set
        // one.
        headers.append({QByteArrayLiteral("Content-Language"), language().toUtf8()});

        std::optional<HttpAnswer> answer;
        std::optional<QString> failure;
        try {
            answer = co_await _send(method, path, headers, payload);
        } catch (const TransportError& error) {
            // A transport failure that is not retried becomes an ApiException without a status;
            // other exception types pass through unchanged.
            if (!(isConnectionFailure(error, onlyRetryUnsent) && _noteConnectFailure()))
                failure = QStringLiteral("network error: ") + error.message();
        }
        if (failure)
            throw ApiException(*failure);
        if (!answer)
            continue; // a connection failure that is tried again (the base may have changed)

        // Any answer, whatever its status, shows that the base is reachable, so the run of
        // consecutive failures ends here.
        panelState().connectFailures = 0;
        const int status = answer->status;
        const auto object = JsonReader::parseObject(answer->body);
        // A 2xx answer whose body does not parse as a JSON object is reported with the status and
        // a snippet of the body.
        if (status >= 200 && status <= 299) {
            if (object)
                co_return *object;
            throw ApiException(QStringLiteral("server returned non-JSON response: ") +
                                   _snippet(QString::fromUtf8(answer->body)),
                               status);
        }
        // The message comes from the error object when the body parses as one, otherwise from a
        // snippet of the raw body, and as a last resort from the text "empty response".
        QString message;
        if (object)
            message = _errorMessage(*object);
        else if (!answer->body.isEmpty())
            message = _snippet(QString::fromUtf8(answer->body));
        else
            message = _snippet(QStringLiteral("empty response"));
        throw ApiException(message, status);
    }
}

QCoro::Task<std::optional<std::pair<QString, QString>>> PanelApi::probeZone() {
    const QString origin = defaultBaseUrl();
    const auto limit = panelState().options.probeTimeout;
    // A client of its own: HTTP/1.1, always direct, no redirects; dropped on every path.
    auto manager = std::make_unique<QNetworkAccessManager>();
    // Direct even when a system proxy is set, so the probe reaches the origin itself.
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(origin + QStringLiteral("/zone")));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("user-agent", userAgent.toUtf8());
    request.setRawHeader("accept", "application/json");
    if (!panelState().options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(panelState().options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply = manager->get(request);
    auto text = std::make_shared<QString>();
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto timedOut = std::make_shared<bool>(false);
    auto certificateRefused = std::make_shared<bool>(false);
    // The cap is checked before appending, so one chunk may push the text past 4096 characters,
    // after which every later chunk is dropped. The shared decoder carries a split multi-byte
    // sequence over to the next chunk.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, text, decoder] {
        const QByteArray chunk = reply->readAll();
        if (text->size() <= 4096)
            text->append(decoder->decode(chunk));
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [certificateRefused](const QList<QSslError>&) { *certificateRefused = true; });
    auto* timer = new QTimer(manager.get()); // outlives a resumption inside its own signal
    timer->setSingleShot(true);
    // Aborting finishes the reply and resumes the coroutine; the flag tells this abort apart from
    // other errors when the outcome is judged.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(limit);
    // A reply that has already finished is not awaited.
    if (!reply->isFinished())
        co_await reply;
    timer->stop();

    QString reason;
    std::optional<std::pair<QString, QString>> result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*timedOut) {
        reason = QStringLiteral("timeout");
    } else if (!status.isValid() || (reply->error() >= 1 && reply->error() <= 199)) {
        reason = transportErrorKindName(classifyNetworkError(reply->error(), *certificateRefused).kind);
    } else if (status.toInt() != 200) {
        reason = QStringLiteral("HTTP %1").arg(status.toInt());
    } else {
        // Bytes still buffered once the reply has finished are read here, under the same cap.
        if (text->size() <= 4096)
            text->append(decoder->decode(reply->readAll()));
        const QByteArray bytes = text->toUtf8();
        const auto object = JsonReader::parseObject(bytes);
        // Parsable JSON that is not an object, such as "[]", is reported as "not a JSON object"
        // rather than as "invalid JSON".
        if (!object && !ordered_json::accept(bytes.constBegin(), bytes.constEnd())) {
            reason = QStringLiteral("invalid JSON");
        } else if (!object) {
            reason = QStringLiteral("not a JSON object");
        } else {
            // The "api" value must pass normalizeApiBase(); a missing or empty "zone" is shown as
            // "?".
            const auto api =
                normalizeApiBase(object->contains("api") ? panelJsonText((*object)["api"]) : QString());
            if (!api) {
                reason = QStringLiteral("invalid api");
            } else {
                QString zone = object->contains("zone") ? panelJsonText((*object)["zone"]) : QString();
                if (zone.isEmpty())
                    zone = QStringLiteral("?");
                result = std::make_pair(zone, *api);
            }
        }
    }
    reply->abort();
    // Closes the probe's connections. Deferred: this may run inside the reply's own abort().
    manager.release()->deleteLater();
    // Only the authority of the api base is logged, not the full address.
    if (result)
        qDebug().noquote() << QStringLiteral("[api] zone probe: zone=%1 api=%2")
                                  .arg(result->first, PanelHttpClient::authority(result->second));
    else
        qDebug().noquote() << QStringLiteral("[api] zone probe failed (%1)").arg(reason);
    co_return result;
}
