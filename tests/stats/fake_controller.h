#pragma once

// A stand-in for the core's REST controller on loopback: answers every GET /connections with
// `body`, or, while `hold` is set, keeps the request waiting until release().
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

    // Answers the requests held so far with the current body.
    void release() {
        const auto held = std::exchange(_held, {});
        for (const auto& socket : held)
            if (socket)
                answer(socket);
    }

    QByteArray body = R"({"downloadTotal":0,"uploadTotal":0,"connections":null})";
    bool hold = false;
    int requests = 0;

private:
    void onData(QTcpSocket* socket) {
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
            buffer.remove(0, end + 4);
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
};
