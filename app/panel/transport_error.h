#pragma once

#include <QNetworkReply>
#include <QString>

#include "platform/errors.h"

// The kinds of transport failure the panel client tells apart. Every Qt network error is mapped onto
// one of them in classifyNetworkError, so the retry rules read the kind, never Qt's codes.
enum class TransportErrorKind {
    connectionTimeout, // no connection within the connect limit
    sendTimeout,       // the request could not be written in time (no limit is set; kept for completeness)
    receiveTimeout,    // the connection went silent for longer than the receive limit
    badCertificate,    // the server's certificate was refused
    badResponse,       // the answer broke the protocol
    cancelled,         // the request was aborted by the client
    connectionError,   // the connection could not be made (refused, unreachable, host unknown)
    unknown,           // anything else; see TransportCause
};

// What lies beneath an `unknown` failure: whether the socket or TLS layer failed.
enum class TransportCause { none, socket, tls };

struct TransportClassification {
    TransportErrorKind kind = TransportErrorKind::unknown;
    TransportCause cause = TransportCause::none;
};

// Maps a Qt network error onto a kind. `certificateRefused` tells that the reply reported
// certificate errors before failing (Qt then ends with a handshake failure).
TransportClassification classifyNetworkError(QNetworkReply::NetworkError error, bool certificateRefused);

// True when the error code belongs to the transport (no usable HTTP answer), false for the codes
// Qt derives from an HTTP status.
bool isTransportLevelError(QNetworkReply::NetworkError error);

// The readable name of a kind ("connection timeout", "connection error" ...).
QString transportErrorKindName(TransportErrorKind kind);

// A request that got no HTTP answer. The message never holds the request's URL (it may carry a
// token), only what went wrong.
class TransportError : public KarviException {
public:
    TransportError(TransportClassification classification, QString message)
        : KarviException(message.isEmpty() ? transportErrorKindName(classification.kind) : std::move(message))
        , _classification(classification) {}
    TransportErrorKind kind() const { return _classification.kind; }
    TransportCause cause() const { return _classification.cause; }

private:
    TransportClassification _classification;
};
