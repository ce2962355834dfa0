#include "panel/panel_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include "panel/transport_error.h"

namespace {

struct RequestWatch {
    std::optional<TransportErrorKind> timedOut;
    bool certificateRefused = false;
};

QUrl resolve(const QString& base, const QString& target) {
    const QUrl direct(target);
    if (direct.isValid() && !direct.scheme().isEmpty())
        return direct;
    return QUrl(base + target);
}

// A readable message for a failure, without the URL that Qt puts into some of its texts.
QString failureMessage(QNetworkReply* reply, const QUrl& url, TransportClassification classification,
                       const RequestWatch& watch) {
    if (watch.timedOut)
        return transportErrorKindName(*watch.timedOut);
    if (classification.kind == TransportErrorKind::badCertificate)
        return QStringLiteral("certificate of %1 refused").arg(url.host());
    QString text = reply->errorString();
    for (const auto& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!form.isEmpty())
            text.replace(form, url.host());
    return text;
}

} // namespace

PanelHttpClient::PanelHttpClient(Options options)
    : _options(std::move(options))
    // Deferred deletion: the last owner may let go while a reply of this manager is emitting.
    , _manager(new QNetworkAccessManager(), [](QNetworkAccessManager* manager) { manager->deleteLater(); }) {
    _manager->setAutoDeleteReplies(false);
    if (_options.noProxy)
        _manager->setProxy(QNetworkProxy::NoProxy);
}

PanelHttpClient::~PanelHttpClient() = default;

QString PanelHttpClient::authority(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QString();
    return parsed.port() >= 0 ? QStringLiteral("%1:%2").arg(parsed.host()).arg(parsed.port()) : parsed.host();
}

QCoro::Task<HttpAnswer> PanelHttpClient::send(QByteArray method, QString target, HttpHeaders headers,
                                              std::optional<QByteArray> body) {
    const Options options = _options; // the request keeps the settings it started with
    std::shared_ptr<QNetworkAccessManager> manager = _manager;

    const QUrl url = resolve(options.baseUrl, target);
    QNetworkRequest request(url);
    for (const auto& [name, value] : options.defaultHeaders)
        request.setRawHeader(name, value);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, options.transport.http2);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         options.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                 : QNetworkRequest::ManualRedirectPolicy);
    if (!options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        body ? manager->sendCustomRequest(request, method, *body)
             : manager->sendCustomRequest(request, method),
        [](QNetworkReply* r) { r->deleteLater(); });

    // The connect limit runs until the connection carries the request; from then on the receive
    // limit runs and restarts with every piece of the answer.
    auto watch = std::make_shared<RequestWatch>();
    auto* connectTimer = new QTimer(reply.get());
    auto* receiveTimer = new QTimer(reply.get());
    connectTimer->setSingleShot(true);
    receiveTimer->setSingleShot(true);
    QNetworkReply* raw = reply.get();
    QObject::connect(connectTimer, &QTimer::timeout, raw, [raw, watch] {
        watch->timedOut = TransportErrorKind::connectionTimeout;
        raw->abort();
    });
    QObject::connect(receiveTimer, &QTimer::timeout, raw, [raw, watch] {
        watch->timedOut = TransportErrorKind::receiveTimeout;
        raw->abort();
    });
    const auto receiving = [connectTimer, receiveTimer, limit = options.receiveTimeout] {
        connectTimer->stop();
        receiveTimer->start(limit);
    };
    QObject::connect(raw, &QNetworkReply::requestSent, raw, receiving);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, receiving);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, receiving);
    QObject::connect(raw, &QNetworkReply::sslErrors, raw, [watch](const QList<QSslError>&) {
        // Nothing is ignored: the handshake fails, and the failure is a refused certificate.
        watch->certificateRefused = true;
    });
    connectTimer->start(options.connectTimeout);

    if (!raw->isFinished())
        co_await raw;
    connectTimer->stop();
    receiveTimer->stop();

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports some statuses (400, 405 ...) as protocol errors: with a status it is an answer,
    // unless the connection itself broke.
    const int code = static_cast<int>(raw->error());
    const bool connectionBroke = code >= 1 && code <= 199;
    if (watch->timedOut ||
        (raw->error() != QNetworkReply::NoError && (connectionBroke || !status.isValid()))) {
        TransportClassification classification =
            watch->timedOut ? TransportClassification{*watch->timedOut, TransportCause::socket}
                            : classifyNetworkError(raw->error(), watch->certificateRefused);
        throw TransportError(classification, failureMessage(raw, url, classification, *watch));
    }
    HttpAnswer answer;
    answer.status = status.isValid() ? status.toInt() : 0;
    answer.body = raw->readAll();
    answer.http2 = raw->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    co_return answer;
}
