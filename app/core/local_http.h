#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

#include "platform/errors.h"

class QNetworkAccessManager;

// A failure of a request to the core's controller: the transport's own error, a time limit, or a
// reply the controller should not have sent.
class ControllerException : public KarviException {
public:
    using KarviException::KarviException;
};

// Plain HTTP to a loopback controller: never through any proxy (the system proxy may point at the core
// itself), with separate limits for the connection set-up, the start of the reply and silence while
// receiving. Every status code reaches the caller; only transport failures raise.
namespace LocalHttp {

struct Limits {
    std::chrono::milliseconds connect{3000};
    // From sending the request to the first byte of the reply; 0 = no limit of its own.
    std::chrono::milliseconds response{0};
    // Silence allowed while the reply is under way; 0 = none.
    std::chrono::milliseconds idle{30000};
};

struct Reply {
    int status = 0;
    QByteArray body;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A client that bypasses every proxy.
std::shared_ptr<QNetworkAccessManager> makeClient();

// Sends one request. Raises ControllerException on a transport failure or a time limit. The client is
// held for the whole request, so the caller may drop its own reference meanwhile.
QCoro::Task<Reply> send(std::shared_ptr<QNetworkAccessManager> client, QByteArray verb, QUrl url,
                        Headers headers, QByteArray body, Limits limits);

// Whether a request target (percent-encoded path, optional query) has a path segment that is, or
// decodes to, "." or "..". QUrl decodes "%2E" and Qt's HTTP stack then resolves dot segments, so
// such a target cannot go through send(): "/proxies/%2E%2E/delay" would leave as "/delay".
bool hasDotSegment(const QByteArray& target);

// Sends one request with `target` on the wire exactly as given, over a connection of its own that
// the server closes after the reply (HTTP/1.0, so the reply is never chunked). Same limits and
// errors as send(); replies larger than 1 MiB are refused.
QCoro::Task<Reply> sendVerbatim(QString host, quint16 port, QByteArray verb, QByteArray target,
                                Headers headers, QByteArray body, Limits limits);

} // namespace LocalHttp
