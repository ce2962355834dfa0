#pragma once

// Helpers for tests that run the core simulator or need a loopback HTTP peer.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>

namespace sim_helpers {

inline QString simulatorPath() {
    return QStringLiteral(KARVI_BINARY_DIR "/bin/karvi-core-sim");
}

// A port that was free a moment ago on 127.0.0.1.
inline int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// A small runtime profile: proxies with simulated delays, a select group and a few rules.
inline nlohmann::ordered_json profile(int controllerPort, const QString& secret, int mixedPort = 0) {
    using nlohmann::ordered_json;
    ordered_json p;
    p["mixed-port"] = mixedPort;
    p["allow-lan"] = false;
    p["external-controller"] = "127.0.0.1:" + std::to_string(controllerPort);
    p["secret"] = secret.toStdString();
    p["mode"] = "rule";
    p["log-level"] = "info";
    p["proxies"] = ordered_json::array({
        {{"name", "node a"}, {"type", "ss"}, {"server", "192.0.2.1"}, {"port", 8388}, {"x-sim-delay", 140}},
        {{"name", "🇯🇵 Tokyo/01"},
         {"type", "trojan"},
         {"server", "192.0.2.2"},
         {"port", 443},
         {"x-sim-delay", 90}},
        {{"name", "slow"},
         {"type", "vmess"},
         {"server", "192.0.2.3"},
         {"port", 443},
         {"x-sim-delay", "timeout"}},
        {{"name", "broken"},
         {"type", "vless"},
         {"server", "192.0.2.4"},
         {"port", 443},
         {"x-sim-delay", "error"}},
        {{"name", "zero"}, {"type", "ss"}, {"server", "192.0.2.5"}, {"port", 443}, {"x-sim-delay", 0}},
    });
    p["proxy-groups"] = ordered_json::array({
        {{"name", "Proxy"},
         {"type", "select"},
         {"proxies", {"node a", "🇯🇵 Tokyo/01", "slow", "broken", "zero"}}},
        {{"name", "Auto"}, {"type", "url-test"}, {"proxies", {"node a", "🇯🇵 Tokyo/01"}}},
    });
    p["rules"] =
        ordered_json::array({"DOMAIN-SUFFIX,localhost,Proxy", "IP-CIDR,127.0.0.0/8,Proxy", "MATCH,DIRECT"});
    return p;
}

// A loopback HTTP server for a test: answers every request with `reply(request bytes)` (raw HTTP),
// holds the connection open when the reply is empty, and drops it when the reply is "CLOSE".
class CannedServer {
public:
    explicit CannedServer(std::function<QByteArray(const QByteArray&)> reply)
        : _reply(std::move(reply)) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& buffer = _buffers[socket];
                    buffer += socket->readAll();
                    const qsizetype end = buffer.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Wait for a body announced by Content-Length.
                    const QByteArray head = buffer.left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype length =
                        at < 0 ? 0
                               : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    if (buffer.size() < end + 4 + length)
                        return;
                    const QByteArray request = buffer.left(end + 4 + length);
                    buffer.remove(0, end + 4 + length);
                    requests.append(request);
                    const QByteArray answer = _reply(request);
                    if (answer == "CLOSE")
                        socket->disconnectFromHost();
                    else if (!answer.isEmpty())
                        socket->write(answer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    _buffers.erase(socket);
                    socket->deleteLater();
                });
            }
        });
        _server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    int port() const { return _server.serverPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // A complete HTTP/1.1 reply.
    static QByteArray http(int status, const QByteArray& body, const QByteArray& type = "application/json") {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        if (!body.isEmpty())
            out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return out;
    }

    QList<QByteArray> requests;

private:
    std::function<QByteArray(const QByteArray&)> _reply;
    std::map<QTcpSocket*, QByteArray> _buffers; // outlives the server: its sockets report to it when they go
    QTcpServer _server;
};

} // namespace sim_helpers
