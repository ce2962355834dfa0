#include "core/local_http.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

namespace LocalHttp {

std::shared_ptr<QNetworkAccessManager> makeClient() {
    auto client = std::make_shared<QNetworkAccessManager>();
    client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return client;
}

QCoro::Task<Reply> send(std::shared_ptr<QNetworkAccessManager> client, QByteArray verb, QUrl url,
                        Headers headers, QByteArray body, Limits limits) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (limits.idle.count() > 0)
        request.setTransferTimeout(static_cast<int>(limits.idle.count()));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        client->sendCustomRequest(request, verb, body), [](QNetworkReply* r) { r->deleteLater(); });

    // Which limit cut the request short, if any.
    auto expired = std::make_shared<QString>();
    QNetworkReply* raw = reply.get();
    auto abortWith = [raw, expired](const QString& what) {
        if (expired->isEmpty() && raw->isRunning()) {
            *expired = what;
            raw->abort();
        }
    };

    // The connect limit runs only while a new connection is being set up; a request that waits for a
    // free connection of the pool is not charged for it.
    auto connectTimer = new QTimer(raw);
    connectTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, raw,
                     [abortWith] { abortWith(QStringLiteral("connection timed out")); });
    QObject::connect(raw, &QNetworkReply::socketStartedConnecting, connectTimer,
                     [connectTimer, limits] { connectTimer->start(limits.connect); });
    QObject::connect(raw, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);

    if (limits.response.count() > 0) {
        auto responseTimer = new QTimer(raw);
        responseTimer->setSingleShot(true);
        QObject::connect(responseTimer, &QTimer::timeout, raw,
                         [abortWith] { abortWith(QStringLiteral("no reply in time")); });
        QObject::connect(raw, &QNetworkReply::metaDataChanged, responseTimer, &QTimer::stop);
        responseTimer->start(limits.response);
    }

    co_await raw;

    if (!expired->isEmpty())
        throw ControllerException(QStringLiteral("controller request failed: ") + *expired);
    // Errors below 100 are the network layer's (refused, closed, timed out, cancelled); a reply cut
    // off by one of them is not a reply, even when its status line had arrived.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = raw->error();
    const bool transportFailed =
        error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    if (!status.isValid() || transportFailed)
        throw ControllerException(QStringLiteral("controller request failed: ") + raw->errorString());
    Reply out;
    out.status = status.toInt();
    out.body = raw->readAll();
    co_return out;
}

} // namespace LocalHttp
