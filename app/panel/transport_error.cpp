/*
 * Maps Qt network error codes onto the client's transport kinds and causes, tells transport-level
 * codes apart from those Qt derives from HTTP statuses, and gives each kind a readable name for
 * error messages.
 */
#include "panel/transport_error.h"

TransportClassification classifyNetworkError(QNetworkReply::NetworkError error, bool certificateRefused) {
    using E = QNetworkReply::NetworkError;
    using K = TransportErrorKind;
    // A refused certificate is checked before the switch because Qt then ends with
    // SslHandshakeFailedError, which on its own would only map to unknown with a TLS cause.
    if (certificateRefused)
        return {K::badCertificate, TransportCause::tls};
    switch (error) {
    case E::ConnectionRefusedError:
    case E::HostNotFoundError:
    case E::NetworkSessionFailedError:
    case E::TemporaryNetworkFailureError:
    case E::BackgroundRequestNotAllowedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
        return {K::connectionError, TransportCause::socket};
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return {K::connectionTimeout, TransportCause::socket};
    case E::OperationCanceledError:
        return {K::cancelled, TransportCause::none};
    // A handshake failure without refused certificates stays unknown, and its TLS cause lets the
    // retry rules tell it apart from a socket failure.
    case E::SslHandshakeFailedError:
        return {K::unknown, TransportCause::tls};
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    case E::UnknownNetworkError:
    case E::UnknownProxyError:
        // The connection broke after it was made: the request may have reached the server.
        return {K::unknown, TransportCause::socket};
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return {K::badResponse, TransportCause::none};
    // Every code not listed, including all that Qt derives from HTTP statuses, becomes unknown
    // with no cause.
    default:
        return {K::unknown, TransportCause::none};
    }
}

bool isTransportLevelError(QNetworkReply::NetworkError error) {
    // Example: TimeoutError (4) and ProtocolFailure (399) give true, ContentNotFoundError (203)
    // and NoError (0) give false.
    const int code = static_cast<int>(error);
    // 1-99 network layer, 101-199 proxy, 301-399 protocol; 201-299 and 401-499 come from HTTP statuses.
    return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

QString transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
        return QStringLiteral("connection timeout");
    case TransportErrorKind::sendTimeout:
        return QStringLiteral("send timeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receive timeout");
    case TransportErrorKind::badCertificate:
        return QStringLiteral("bad certificate");
    case TransportErrorKind::badResponse:
        return QStringLiteral("bad response");
    case TransportErrorKind::cancelled:
        return QStringLiteral("cancelled");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connection error");
    // unknown falls through to the return after the switch, which also covers any value outside
    // the listed enumerators.
    case TransportErrorKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}
