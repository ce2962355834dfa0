#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "panel/panel_api.h"

namespace panel_test {

// A loopback HTTP/1.1 server that answers every request the same scripted way and records what it
// received. Each connection serves one request.
class ScriptedServer : public QObject {
public:
    // answer: the scripted reply; notTls: junk where a TLS handshake should be (a connection failure
    // that Qt does not repeat on its own); hang: reads the request and never answers; flood: an
    // answer whose body never ends (written as fast as the client takes it); drip: `body` one byte
    // at a time, every `dripInterval`.
    enum class Mode { answer, notTls, hang, flood, drip };
    ScriptedServer();
    quint16 port() const { return _server.serverPort(); }
    QString origin() const;
    QString httpsOrigin() const;

    Mode mode = Mode::answer;
    int status = 200;
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray extraHeaders; // whole header lines, each ending in CRLF (a Location, ...)
    // flood: the Content-Length announced (none when negative).
    qint64 announcedLength = -1;
    std::chrono::milliseconds dripInterval{20};
    // flood: the body stops growing here (the connection stays open), so a client that keeps
    // reading cannot take all memory.
    qint64 floodLimit = 64 * 1024 * 1024;
    // The first `redirects` requests are answered with `redirectStatus` and a Location of
    // `redirectTo`, the later ones as the mode says.
    int redirects = 0;
    int redirectStatus = 302;
    QByteArray redirectTo;

    int connections = 0;
    QList<QByteArray> requests;    // raw head and body of each request
    qint64 bodyBytesSent = 0;      // flood and drip: body bytes written so far
    bool connectionClosed = false; // flood and drip: the connection has ended

private:
    void flood(QTcpSocket* socket);
    void drip(QTcpSocket* socket);
    QTcpServer _server;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort();

// Fresh panel client state pointed at `origin`, short limits, the given store.
void configurePanel(const QString& origin, std::shared_ptr<SecureStore> store = nullptr);

// karvi-panel-sim started on a free port with an accounts file; stopped on destruction.
class PanelSimulator {
public:
    explicit PanelSimulator(const QString& accountsFile = QString(), const QStringList& extraArguments = {});
    ~PanelSimulator();
    bool started() const { return _port != 0; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    // Everything it printed so far.
    QString output();
    // The last e-mail code the simulator "sent" to `email` (waits for it to appear).
    QString lastCode(const QString& email, int countAtLeast = 1);
    // GET or POST to one of its /sim/ control paths.
    nlohmann::json control(const QString& path, const QByteArray& postBody = QByteArray());

private:
    QProcess _process;
    QString _output;
    quint16 _port = 0;
};

QString fixture(const QString& name);

} // namespace panel_test
