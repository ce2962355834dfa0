#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CancelToken;
class QNetworkAccessManager;

// How requests to a base are carried: HTTP/2 (negotiated over TLS, HTTP/1.1 when the server does
// not offer it) or plain HTTP/1.1.
struct HttpTransport {
    bool http2 = false;
    bool operator==(const HttpTransport&) const = default;
};

// One answer: any status counts as an answer; the body is kept as bytes.
struct HttpAnswer {
    int status = 0; // 0 when the answer carried none
    QByteArray body;
    bool http2 = false; // the answer came over HTTP/2
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// What one request may take from the server and where it may be sent on. A server that floods or
// drips, or that redirects a request elsewhere, ends the request with a TransportError.
struct RequestLimits {
    qint64 maxBodyBytes = 1024 * 1024;             // refused as soon as more arrives (or is announced)
    std::chrono::milliseconds totalTimeout{60000}; // from sending until the whole answer is in
    // Whether a redirect may lead to another origin (scheme, host and port). Only for requests that
    // carry nothing secret; a redirect is never followed from https to anything less.
    bool anyOriginRedirects = false;
};

// Where an answer's body goes instead of memory (a large download). Each piece is handed to `write`
// as it arrives; false from it (the piece could not be kept) ends the request. `reset` drops what
// was written so far (a redirect starts the body over). `progress` hears (received, total) after
// each piece, total -1 when the server did not announce the length. `cancel` ends the request at any
// moment with a TransportError of kind `cancelled`. The answer's body is then empty.
struct BodySink {
    std::function<bool(const QByteArray& piece)> write;
    std::function<bool()> reset;
    std::function<void(qint64 received, qint64 total)> progress;
    std::shared_ptr<CancelToken> cancel;
};

// The HTTP client of the panel: a base URL that relative paths resolve against, default headers,
// separate connect and receive limits, and a transport; each request has its own limits. Failures
// without an answer are thrown as TransportError; statuses are never judged here.
class PanelHttpClient {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout{12000};
        std::chrono::milliseconds receiveTimeout{20000}; // longest silence while waiting for the answer
        QString baseUrl;
        HttpHeaders defaultHeaders;
        HttpTransport transport;
        bool noProxy = false;
        // The proxy every request of this client uses (overrides noProxy); none: Qt's default.
        std::optional<QNetworkProxy> proxy;
        // Certificates trusted in addition to the system's (tests with their own server).
        QList<QSslCertificate> extraCaCertificates;
    };

    explicit PanelHttpClient(Options options);
    ~PanelHttpClient();

    Options& options() { return _options; }
    const Options& options() const { return _options; }

    // Sends `method` to `target` (a path resolved against the base, or an absolute http(s) URL).
    // With a sink, the body is streamed into it (see BodySink).
    QCoro::Task<HttpAnswer> send(QByteArray method, QString target, HttpHeaders headers,
                                 std::optional<QByteArray> body, RequestLimits limits = {},
                                 std::shared_ptr<BodySink> sink = nullptr);

    // Whether a request at `from` may follow a redirect to `to`: only to http or https, never from
    // https to plain http, and to another origin only when `anyOrigin` is set.
    static bool redirectAllowed(const QUrl& from, const QUrl& to, bool anyOrigin);
    static bool sameOrigin(const QUrl& a, const QUrl& b);

    // The host (and port) of a URL, for debug lines: never its path or query.
    static QString authority(const QString& url);

    // Called while the application ends, before it is gone: no event loop runs again to delete a
    // manager later, so one released from then on is deleted at once (its network thread stopped
    // while Qt is still there).
    static void applicationEnding();

private:
    Options _options;
    // Shared with the requests in flight, so a replaced client does not pull the manager from under them.
    std::shared_ptr<QNetworkAccessManager> _manager;
};
