#include "panel/panel_http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <qcoro/qcoronetworkreply.h>

#include "panel/transport_error.h"
#include "platform/cancel_token.h"

namespace {

// What a request's own checks saw: a failure they decided (a time limit, the size cap, a refused
// redirect), set before the reply is aborted, and refused certificates.
struct RequestWatch {
    std::optional<TransportClassification> failure;
    QString message;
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
    if (watch.failure)
        return watch.message;
    if (classification.kind == TransportErrorKind::badCertificate)
        return QStringLiteral("certificate of %1 refused").arg(url.host());
    QString text = reply->errorString();
    for (const auto& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!form.isEmpty())
            text.replace(form, url.host());
    // Some of Qt's texts end in ": " and a detail that is often empty.
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text;
}

QString sizeText(qint64 bytes) {
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

bool isWebScheme(const QString& scheme) {
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

} // namespace

namespace {
std::atomic<bool> applicationEnded{false};
} // namespace

void PanelHttpClient::applicationEnding() {
    applicationEnded = true;
}

PanelHttpClient::PanelHttpClient(Options options)
    : _options(std::move(options))
    // Deferred deletion: the last owner may let go while a reply of this manager is emitting.
    , _manager(new QNetworkAccessManager(), [](QNetworkAccessManager* manager) {
        if (applicationEnded)
            delete manager;
        else
            manager->deleteLater();
    }) {
    _manager->setAutoDeleteReplies(false);
    if (_options.proxy)
        _manager->setProxy(*_options.proxy);
    else if (_options.noProxy)
        _manager->setProxy(QNetworkProxy::NoProxy);
}

PanelHttpClient::~PanelHttpClient() = default;

bool PanelHttpClient::sameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme() == QStringLiteral("https") ? 443 : 80;
    };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool PanelHttpClient::redirectAllowed(const QUrl& from, const QUrl& to, bool anyOrigin) {
    if (!to.isValid() || !isWebScheme(to.scheme()) || to.host().isEmpty())
        return false;
    if (from.scheme() == QStringLiteral("https") && to.scheme() != QStringLiteral("https"))
        return false;
    return anyOrigin || sameOrigin(from, to);
}

QString PanelHttpClient::authority(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QString();
    return parsed.port() >= 0 ? QStringLiteral("%1:%2").arg(parsed.host()).arg(parsed.port()) : parsed.host();
}

QCoro::Task<HttpAnswer> PanelHttpClient::send(QByteArray method, QString target, HttpHeaders headers,
                                              std::optional<QByteArray> body, RequestLimits limits,
                                              std::shared_ptr<BodySink> sink) {
    const Options options = _options; // the request keeps the settings it started with
    std::shared_ptr<QNetworkAccessManager> manager = _manager;

    const QUrl url = resolve(options.baseUrl, target);
    QNetworkRequest request(url);
    for (const auto& [name, value] : options.defaultHeaders)
        request.setRawHeader(name, value);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, options.transport.http2);
    // Every redirect is judged below: Qt would carry the Authorization header and the body to
    // whatever origin the server names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!options.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(options.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        body ? manager->sendCustomRequest(request, method, *body)
             : manager->sendCustomRequest(request, method),
        [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();

    auto watch = std::make_shared<RequestWatch>();
    // Ends the request with a failure of its own. The abort is deferred: this may run inside one of
    // the reply's signals; whatever arrives meanwhile is dropped.
    const auto fail = [raw, watch](TransportClassification classification, QString message) {
        if (watch->failure)
            return;
        watch->failure = classification;
        watch->message = std::move(message);
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };

    // The connect limit runs until the connection carries the request; from then on the receive
    // limit runs and restarts with every piece of the answer. The total limit runs throughout, so a
    // server that sends a byte now and then cannot hold the request open.
    auto* connectTimer = new QTimer(raw);
    auto* receiveTimer = new QTimer(raw);
    auto* totalTimer = new QTimer(raw);
    for (QTimer* timer : {connectTimer, receiveTimer, totalTimer})
        timer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, raw, [fail] {
        fail({TransportErrorKind::connectionTimeout, TransportCause::socket},
             transportErrorKindName(TransportErrorKind::connectionTimeout));
    });
    QObject::connect(receiveTimer, &QTimer::timeout, raw, [fail] {
        fail({TransportErrorKind::receiveTimeout, TransportCause::socket},
             transportErrorKindName(TransportErrorKind::receiveTimeout));
    });
    QObject::connect(totalTimer, &QTimer::timeout, raw, [fail] {
        fail({TransportErrorKind::receiveTimeout, TransportCause::socket},
             QStringLiteral("answer not complete within the time limit"));
    });
    const auto receiving = [connectTimer, receiveTimer, limit = options.receiveTimeout] {
        connectTimer->stop();
        receiveTimer->start(limit);
    };
    QObject::connect(raw, &QNetworkReply::requestSent, raw, receiving);

    // The body is taken as it arrives and refused once it passes the cap (or announces more). Qt
    // reads ahead only as far as its read buffer: once a request has failed, nothing is taken from
    // that buffer any more, so the download stalls instead of flooding the client until the abort.
    auto received = std::make_shared<QByteArray>();
    const qint64 cap = limits.maxBodyBytes;
    raw->setReadBufferSize(qMin<qint64>(cap + 1, 256 * 1024));
    const auto tooLarge = [fail, cap] {
        fail({TransportErrorKind::badResponse, TransportCause::none},
             QStringLiteral("answer larger than %1").arg(sizeText(cap)));
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, receiving, tooLarge, cap] {
        receiving();
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            tooLarge();
    });
    // Takes what has arrived: into memory, or piece by piece into the sink.
    auto count = std::make_shared<qint64>(0);
    const auto take = [raw, fail, received, count, tooLarge, cap, sink] {
        const QByteArray piece = raw->read(cap + 1 - *count);
        *count += piece.size();
        if (*count > cap) {
            tooLarge();
            return;
        }
        if (!sink) {
            received->append(piece);
            return;
        }
        if (piece.isEmpty())
            return;
        if (!sink->write(piece)) {
            fail({TransportErrorKind::unknown, TransportCause::none},
                 QStringLiteral("the download could not be stored"));
            return;
        }
        if (sink->progress) {
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            sink->progress(*count, length.isValid() ? length.toLongLong() : -1);
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [watch, receiving, take] {
        receiving();
        if (watch->failure)
            return;
        take();
    });
    if (sink && sink->cancel) {
        const auto cancelled = [fail] {
            fail({TransportErrorKind::cancelled, TransportCause::none},
                 transportErrorKindName(TransportErrorKind::cancelled));
        };
        if (sink->cancel->isCancelled())
            cancelled();
        QObject::connect(sink->cancel.get(), &CancelToken::cancelled, raw, cancelled);
    }

    auto current = std::make_shared<QUrl>(url);
    QObject::connect(
        raw, &QNetworkReply::redirected, raw,
        [raw, fail, current, received, count, sink, anyOrigin = limits.anyOriginRedirects](const QUrl& to) {
            const QUrl next = current->resolved(to);
            if (!redirectAllowed(*current, next, anyOrigin)) {
                // The target is not named: it may carry a token.
                fail({TransportErrorKind::badResponse, TransportCause::none},
                     anyOrigin ? QStringLiteral("redirect to a less safe address refused")
                               : QStringLiteral("redirect to another origin refused"));
                return;
            }
            *current = next;
            received->clear();
            *count = 0;
            if (sink && sink->reset && !sink->reset()) {
                fail({TransportErrorKind::unknown, TransportCause::none},
                     QStringLiteral("the download could not be stored"));
                return;
            }
            emit raw->redirectAllowed();
        });
    QObject::connect(raw, &QNetworkReply::sslErrors, raw, [watch](const QList<QSslError>&) {
        // Nothing is ignored: the handshake fails, and the failure is a refused certificate.
        watch->certificateRefused = true;
    });
    connectTimer->start(options.connectTimeout);
    totalTimer->start(limits.totalTimeout);

    if (!raw->isFinished())
        co_await raw;
    for (QTimer* timer : {connectTimer, receiveTimer, totalTimer})
        timer->stop();
    if (!watch->failure)
        take();

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports some statuses (400, 405 ...) as protocol errors: with a status it is an answer,
    // unless the connection itself broke. An error beside a status that is no error (a body that
    // cannot be unpacked) leaves a broken answer, never one to use.
    const int code = static_cast<int>(raw->error());
    const bool connectionBroke = code >= 1 && code <= 199;
    const bool brokenAnswer = raw->error() != QNetworkReply::NoError && status.isValid() &&
                              status.toInt() < 400 && !connectionBroke;
    if (watch->failure || brokenAnswer ||
        (raw->error() != QNetworkReply::NoError && (connectionBroke || !status.isValid()))) {
        const TransportClassification classification =
            watch->failure ? *watch->failure
            : brokenAnswer ? TransportClassification{TransportErrorKind::badResponse, TransportCause::none}
                           : classifyNetworkError(raw->error(), watch->certificateRefused);
        throw TransportError(classification, failureMessage(raw, url, classification, *watch));
    }
    HttpAnswer answer;
    answer.status = status.isValid() ? status.toInt() : 0;
    answer.body = std::move(*received);
    answer.http2 = raw->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    co_return answer;
}
