#pragma once

// A stand-in for the core's REST controller on loopback: answers every GET /connections with
// `body`, or, while `hold` is set, keeps the request waiting until release(). GET /logs opens a
// stream that stays open; log() sends a line down every open stream.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

class FakeController : public QObject {
public:
    FakeController() {
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        });
        _server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(_server.serverPort()); }

    // Sends one line of the log stream (a newline is added), as one chunk.
    void log(const QByteArray& line) { chunk(line + '\n'); }
    // Sends bytes of the log stream as one chunk, as they are.
    void chunk(const QByteArray& data) {
        for (const auto& socket : _logs)
            if (socket)
                socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        for (const auto& socket : _logs)
            if (socket)
                socket->flush();
    }
    // Ends every open log stream by closing its connection.
    void dropLogs() {
        for (const auto& socket : std::exchange(_logs, {}))
            if (socket)
                socket->disconnectFromHost();
    }
    int openLogs() const {
        int n = 0;
        for (const auto& socket : _logs)
            n += socket && socket->state() == QAbstractSocket::ConnectedState;
        return n;
    }

    // Answers the requests held so far with the current body.
    void release() {
        const auto held = std::exchange(_held, {});
        for (const auto& socket : held)
            if (socket)
                answer(socket);
    }

    QByteArray body = R"({"downloadTotal":0,"uploadTotal":0,"connections":null})";
    bool hold = false;
    int requests = 0;    // requests other than the log stream's
    int logRequests = 0; // GET /logs
    QByteArray lastLogRequest;

private:
    void onData(QTcpSocket* socket) {
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            if (head.startsWith("GET /logs")) {
                ++logRequests;
                lastLogRequest = head;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n");
                _logs.append(socket);
                continue;
            }
            ++requests;
            if (hold)
                _held.append(socket);
            else
                answer(socket);
        }
    }
    void answer(QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer _server;
    std::map<QTcpSocket*, QByteArray> _buffers;
    QList<QPointer<QTcpSocket>> _held;
    QList<QPointer<QTcpSocket>> _logs;
};
