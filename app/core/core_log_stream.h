#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/local_http.h"
#include "core/routed_connection.h"

class QNetworkAccessManager;
class QNetworkReply;

// Follows the core's log stream, GET /logs?level=<level>: a reply that never ends, one JSON object
// a line ({"type":"info","payload":"..."}). Events at the level asked for arrive whatever log level
// the profile sets, which only filters the core's own output. Lines are bounded and parsed strictly;
// a dropped or refused stream is opened again after a pause that grows while it keeps failing,
// until stop().
class CoreLogStream : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds maxRetry{10000};
        // Longer lines are skipped whole, without being kept.
        qsizetype maxLine = 16 * 1024;
    };

    // `baseUrl` is "http://127.0.0.1:port"; `headers` carry the controller secret.
    CoreLogStream(QString baseUrl, LocalHttp::Headers headers, QString level, Options options);
    CoreLogStream(QString baseUrl, LocalHttp::Headers headers, QString level)
        : CoreLogStream(std::move(baseUrl), std::move(headers), std::move(level), Options{}) {}
    ~CoreLogStream() override;

    void start();
    void stop();
    bool running() const { return _running; }
    // A 200 reply is being read at this moment.
    bool receiving() const { return _receiving; }
    // Requests sent so far (the first one and every reconnection).
    int opened() const { return _opened; }

    struct Event {
        QString type;
        QString payload;
    };
    // One line of the stream: an object with a text "type" and a text "payload"; none otherwise.
    static std::optional<Event> parseEvent(QByteArrayView line);

signals:
    void event(const QString& type, const QString& payload);
    // An info event that announces a routed connection.
    void routed(const RoutedConnection& connection);

private:
    void open();
    void onData();
    void onFinished();
    void takeLine(QByteArrayView line);

    const QString _url;
    const LocalHttp::Headers _headers;
    const Options _options;
    std::shared_ptr<QNetworkAccessManager> _client;
    QPointer<QNetworkReply> _reply;
    QTimer _retry;
    std::chrono::milliseconds _nextRetry;
    QByteArray _buffer;
    bool _skipping = false; // inside a line that grew past maxLine
    bool _running = false;
    bool _receiving = false;
    int _opened = 0;
};
