/*
 * Keeps a GET on the core's /logs route open and turns its body into signals. onData cuts the
 * arriving bytes at newlines into bounded lines, and takeLine emits each one that parses as an
 * event, with info events also tried as routed connections. open, onFinished and the single-shot
 * _retry timer form the reconnect loop: each finished reply while running schedules open again
 * after _nextRetry. stop breaks that loop and discards the reply and any partial line.
 */
#include "core/core_log_stream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "platform/json_reader.h"

CoreLogStream::CoreLogStream(QString baseUrl, LocalHttp::Headers headers, QString level, Options options)
    : _url(std::move(baseUrl) + QStringLiteral("/logs?level=") + level)
    , _headers(std::move(headers))
    , _options(options)
    , _client(LocalHttp::makeClient())
    , _nextRetry(options.firstRetry) {
    _retry.setSingleShot(true);
    connect(&_retry, &QTimer::timeout, this, &CoreLogStream::open);
}

CoreLogStream::~CoreLogStream() {
    stop();
}

// Calling start on a running stream does nothing. Otherwise the backoff is reset, so the first
// retry waits firstRetry.
void CoreLogStream::start() {
    if (_running)
        return;
    _running = true;
    _nextRetry = _options.firstRetry;
    open();
}

void CoreLogStream::stop() {
    _running = false;
    _receiving = false;
    _retry.stop();
    if (QNetworkReply* reply = _reply.data()) {
        _reply = nullptr;
        // The reply is disconnected before abort, so the finished signal from the abort never
        // reaches onFinished and schedules no retry.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _buffer.clear();
    _skipping = false;
}

void CoreLogStream::open() {
    // This does nothing after stop, or while a reply is still open, so a late timer cannot start a
    // second request.
    if (!_running || _reply)
        return;
    QNetworkRequest request{QUrl(_url)};
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : _headers)
        request.setRawHeader(name, value);
    _buffer.clear();
    _skipping = false;
    ++_opened;
    QNetworkReply* reply = _client->get(request);
    _reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A status other than 200 aborts the reply. That ends in onFinished, which schedules the
        // next attempt.
        _receiving = status == 200;
        if (!_receiving)
            reply->abort(); // refused (a wrong secret, an unknown route): try again later
    });
    connect(reply, &QNetworkReply::readyRead, this, &CoreLogStream::onData);
    connect(reply, &QNetworkReply::finished, this, &CoreLogStream::onFinished);
}

void CoreLogStream::onData() {
    if (!_reply)
        return;
    // Data is read even when not receiving, so a refused reply's body does not pile up in the
    // reply.
    const QByteArray data = _reply->readAll();
    if (!_receiving)
        return;
    // A stream that delivers is healthy: the next drop is retried soon.
    _nextRetry = _options.firstRetry;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype end = data.indexOf('\n', start);
        if (end < 0) {
            _buffer += QByteArrayView(data).sliced(start);
            // A partial line that has grown past maxLine is dropped, and _skipping marks that the
            // piece ending at the next newline is discarded too.
            if (_buffer.size() > _options.maxLine) {
                _buffer.clear();
                _skipping = true;
            }
            break;
        }
        const QByteArrayView piece = QByteArrayView(data).sliced(start, end - start);
        start = end + 1;
        if (_skipping) {
            _skipping = false; // the end of an overlong line
            continue;
        }
        // When nothing is buffered, the piece is parsed in place without a copy.
        if (_buffer.isEmpty()) {
            takeLine(piece);
        } else {
            _buffer += piece;
            const QByteArray line = std::exchange(_buffer, {});
            takeLine(line);
        }
    }
}

void CoreLogStream::takeLine(QByteArrayView line) {
    if (line.endsWith('\r'))
        line.chop(1);
    // The length check also covers lines joined from the buffer and a new piece, which together
    // can pass maxLine.
    if (line.isEmpty() || line.size() > _options.maxLine)
        return;
    const auto parsed = parseEvent(line);
    if (!parsed)
        return;
    emit event(parsed->type, parsed->payload);
    if (parsed->type == QLatin1String("info"))
        if (const auto connection = parseRoutedLine(parsed->payload))
            emit routed(*connection);
}

void CoreLogStream::onFinished() {
    QNetworkReply* reply = _reply.data();
    _reply = nullptr;
    _receiving = false;
    if (reply)
        reply->deleteLater();
    if (!_running)
        return;
    // With the default options the delays run 1000, 2000, 4000 and 8000 ms, then stay at
    // min(16000, 10000) = 10000. Data arriving in onData resets the delay to firstRetry.
    _retry.start(_nextRetry);
    _nextRetry = std::min(_nextRetry * 2, _options.maxRetry);
}

std::optional<CoreLogStream::Event> CoreLogStream::parseEvent(QByteArrayView line) {
    const auto object = JsonReader::parseObject(line);
    if (!object)
        return std::nullopt;
    const auto type = object->find("type");
    const auto payload = object->find("payload");
    // Both fields must be strings; any other members of the object are ignored.
    if (type == object->end() || payload == object->end() || !type->is_string() || !payload->is_string())
        return std::nullopt;
    return Event{JsonReader::textOf(*type), JsonReader::textOf(*payload)};
}
