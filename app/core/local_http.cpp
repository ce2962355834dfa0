#include "core/local_http.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoronetworkreply.h>

namespace LocalHttp {

std::shared_ptr<QNetworkAccessManager> makeClient() {
    auto client = std::make_shared<QNetworkAccessManager>();
    client->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return client;
}

namespace {

// The most room taken ahead for a body on the word of its Content-Length.
constexpr qint64 maxReservedBody = 64 * 1024 * 1024;

// What the reply holds now, appended to `body` without an intermediate copy.
void readInto(QIODevice& reply, QByteArray& body) {
    const qint64 available = reply.bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype had = body.size();
    body.resize(had + qsizetype(available));
    const qint64 read = reply.read(body.data() + had, available);
    body.resize(had + qsizetype(std::max<qint64>(read, 0)));
}

} // namespace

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

    // The body is taken as it arrives: a large one (the proxies of a big subscription) is then copied
    // out of the reply a piece per turn of the event loop, not all at once when it ends. Each piece
    // goes straight into the body, which has room for all of it when the reply said how long it is:
    // every fresh page of memory costs a fault, and a body grown step by step, or read through a
    // copy of each piece, takes several times as many.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, received] {
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0 && received->isEmpty())
            received->reserve(qsizetype(std::min<qint64>(length, maxReservedBody)));
    });
    QObject::connect(raw, &QIODevice::readyRead, raw, [raw, received] { readInto(*raw, *received); });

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
    readInto(*raw, *received);
    out.body = std::move(*received);
    co_return out;
}

bool hasDotSegment(const QByteArray& target) {
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    for (const QByteArray& segment : path.split('/')) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment);
        if (decoded == "." || decoded == "..")
            return true;
    }
    return false;
}

namespace {

constexpr qsizetype verbatimReplyLimit = 1024 * 1024;

// A limit of 0 means none; QCoro takes -1 for that.
std::chrono::milliseconds orForever(std::chrono::milliseconds limit) {
    return limit.count() > 0 ? limit : std::chrono::milliseconds(-1);
}

[[noreturn]] void fail(const QString& what) {
    throw ControllerException(QStringLiteral("controller request failed: ") + what);
}

struct ReplyHead {
    int status = 0;
    qsizetype bodyStart = -1; // -1: the head is not complete yet
    qint64 contentLength = -1;
    bool chunked = false;
};

// The status line and the headers this client needs, once the blank line after them has arrived.
ReplyHead readHead(const QByteArray& received) {
    ReplyHead head;
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return head;
    head.bodyStart = end + 4;
    const QList<QByteArray> lines = received.left(end).split('\n');
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    head.status = status.value(1).toInt(&ok);
    if (!status.value(0).startsWith("HTTP/") || !ok || head.status < 100 || head.status > 999)
        fail(QStringLiteral("malformed reply"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            head.contentLength = value.toLongLong(&ok);
            if (!ok || head.contentLength < 0)
                fail(QStringLiteral("malformed reply"));
        } else if (name == "transfer-encoding") {
            head.chunked = true;
        }
    }
    return head;
}

// Whether everything of the reply is there without waiting for the server to close.
bool replyComplete(const ReplyHead& head, qsizetype received) {
    if (head.bodyStart < 0)
        return false;
    const bool noBody = head.status == 204 || head.status == 304;
    return noBody || (head.contentLength >= 0 && received - head.bodyStart >= head.contentLength);
}

} // namespace

QCoro::Task<Reply> sendVerbatim(QString host, quint16 port, QByteArray verb, QByteArray target,
                                Headers headers, QByteArray body, Limits limits) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    const bool connected = co_await qCoro(socket).connectToHost(
        host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol, orForever(limits.connect));
    if (!connected) {
        // Still looking up or connecting: the limit ran out; otherwise the socket's own error.
        const QString why = socket.state() == QAbstractSocket::UnconnectedState
                                ? socket.errorString()
                                : QStringLiteral("connection timed out");
        socket.abort();
        fail(why);
    }

    QByteArray request =
        verb + ' ' + target + " HTTP/1.0\r\nHost: " + host.toUtf8() + ':' + QByteArray::number(port) + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    if (!body.isEmpty() || verb != "GET")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);

    QByteArray received;
    ReplyHead head;
    while (!replyComplete(head, received.size())) {
        if (socket.bytesAvailable() == 0) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                break; // closed by the server: the reply ends here
            const auto wait =
                orForever(received.isEmpty() && limits.response.count() > 0 ? limits.response : limits.idle);
            const bool ready = co_await qCoro(socket).waitForReadyRead(wait);
            if (!ready && socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState)
                fail(received.isEmpty() ? QStringLiteral("no reply in time")
                                        : QStringLiteral("the reply stalled"));
        }
        received += socket.readAll();
        if (received.size() > verbatimReplyLimit)
            fail(QStringLiteral("reply too large"));
        if (head.bodyStart < 0)
            head = readHead(received);
    }
    if (head.bodyStart < 0)
        fail(received.isEmpty() ? QStringLiteral("connection closed without a reply")
                                : QStringLiteral("malformed reply"));
    if (head.chunked)
        fail(QStringLiteral("unexpected chunked reply"));
    Reply out;
    out.status = head.status;
    out.body = received.mid(head.bodyStart);
    if (head.contentLength >= 0) {
        if (out.body.size() < head.contentLength)
            fail(QStringLiteral("connection closed before the end of the reply"));
        out.body.truncate(head.contentLength);
    }
    co_return out;
}

} // namespace LocalHttp
