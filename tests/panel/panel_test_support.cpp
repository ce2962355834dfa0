/*
 * Loopback fixtures for the panel tests. ScriptedServer buffers each connection's bytes until a
 * full head and its Content-Length body are in, records them, and replies as its public fields
 * say. It reads those fields when each request completes, so a test sets them before the call it
 * makes. closedPort supplies an address that refuses connections, and configurePanel resets the
 * static client with short limits. PanelSimulator runs the external simulator process, scrapes its
 * merged output for the listening port and the e-mailed codes, and reaches its /sim/ control paths
 * over HTTP.
 */
#include "panel_test_support.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "run_task.h"

namespace panel_test {

ScriptedServer::ScriptedServer() {
    // Port 0 lets the system choose a free port, which port() then reports.
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            ++connections;
            // Parenting the socket to the server ties its lifetime to the ScriptedServer.
            socket->setParent(this);
            if (mode == Mode::notTls) {
                // Plain text sent where a TLS handshake is expected makes an https client fail
                // after a single connection, without any request being read.
                socket->write("this is not a TLS server\r\n");
                socket->disconnectFromHost();
                continue;
            }
            // The buffer is shared with the readyRead handler so that bytes arriving in several
            // pieces add up across calls.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QRegularExpression lengthPattern(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
                const auto match = lengthPattern.match(QString::fromLatin1(buffer->left(headEnd)));
                // Content-Length is matched case-insensitively in the head only; a head without it
                // counts as having no body. For example, with the head ending at offset 100 and a
                // length of 13, the handler waits for 100 + 4 + 13 = 117 bytes.
                const qsizetype length = match.hasMatch() ? match.captured(1).toLongLong() : 0;
                if (buffer->size() < headEnd + 4 + length)
                    return;
                // The request is recorded before the mode is checked, so a hanging server still
                // counts it.
                requests << *buffer;
                buffer->clear();
                if (mode == Mode::hang)
                    return;
                // Redirects are used up one per request before any mode applies, and each one
                // closes its connection.
                if (redirects > 0) {
                    --redirects;
                    socket->write("HTTP/1.1 " + QByteArray::number(redirectStatus) + " Moved\r\nLocation: " +
                                  redirectTo + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                }
                QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
                if (!contentType.isEmpty())
                    head += "Content-Type: " + contentType + "\r\n";
                head += extraHeaders;
                // In flood mode the announced length is unrelated to `body`, which is not sent at
                // all.
                if (mode == Mode::flood) {
                    if (announcedLength >= 0)
                        head += "Content-Length: " + QByteArray::number(announcedLength) + "\r\n";
                    socket->write(head + "Connection: close\r\n\r\n");
                    flood(socket);
                    return;
                }
                // Drip mode also announces the full body length, so the client expects every byte
                // while they arrive slowly.
                head +=
                    "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
                if (mode == Mode::drip) {
                    socket->write(head);
                    drip(socket);
                    return;
                }
                // The combination of "Connection: close" and disconnectFromHost ends the
                // connection once the queued bytes are written.
                socket->write(head + body);
                socket->disconnectFromHost();
            });
        }
    });
}

void ScriptedServer::flood(QTcpSocket* socket) {
    // Keeps about a megabyte queued: as fast as the client reads, never more than that ahead of it.
    const QByteArray chunk(64 * 1024, 'x');
    // Each bytesWritten tops the queue back up to 1 MiB in 64 KiB chunks. Filling stops when the
    // peer disconnects or floodLimit is reached, and the connection is left open. The limit is
    // checked before each chunk, so the count can pass it by less than one chunk.
    const auto fill = [this, socket, chunk] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024 &&
               bodyBytesSent < floodLimit) {
            socket->write(chunk);
            bodyBytesSent += chunk.size();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, fill);
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { connectionClosed = true; });
    fill();
}

// The timer is parented to the socket so it dies with the socket. `next` is the shared read
// position, and each tick writes one byte. After the last byte, or once the peer has gone, the
// timer stops and the connection is closed.
void ScriptedServer::drip(QTcpSocket* socket) {
    auto* timer = new QTimer(socket);
    auto next = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, next] {
        if (*next >= body.size() || socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*next)++, 1));
        ++bodyBytesSent;
    });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { connectionClosed = true; });
    timer->start(dripInterval);
}

QString ScriptedServer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString ScriptedServer::httpsOrigin() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

// The listener is closed at once, so the port refuses connections until something else happens to
// bind it.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

void configurePanel(const QString& origin, std::shared_ptr<SecureStore> store) {
    PanelApi::Options options;
    options.defaultBaseUrl = origin;
    options.connectTimeout = std::chrono::milliseconds(2000);
    options.receiveTimeout = std::chrono::milliseconds(2000);
    options.probeTimeout = std::chrono::milliseconds(1000);
    options.secureStore = std::move(store);
    // A fixed host name makes the device names derived from it predictable.
    options.hostName = [] { return QStringLiteral("test-host"); };
    PanelApi::configure(std::move(options));
}

QString fixture(const QString& name) {
    return QStringLiteral(KARVI_FIXTURES_DIR "/panel/") + name;
}

PanelSimulator::PanelSimulator(const QString& accountsFile, const QStringList& extraArguments) {
    // The simulator ends with this process even when a test crashes (its standard input closes).
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--exit-with-stdin")};
    if (!accountsFile.isEmpty())
        arguments << QStringLiteral("--accounts") << accountsFile;
    arguments << extraArguments;
    // Merging stderr into stdout lets the ready line and the code lines be read from one stream.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(QStringLiteral(KARVI_BINARY_DIR "/bin/karvi-panel-sim"), arguments);
    // If the process does not start within ten seconds, _port stays 0 and started() reports false.
    if (!_process.waitForStarted(10000))
        return;
    static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    test_support::waitUntil([&] {
        const auto match = ready.match(output());
        if (match.hasMatch())
            _port = static_cast<quint16>(match.captured(1).toUInt());
        // The wait ends either when the port is read or when the simulator has exited.
        return _port != 0 || _process.state() == QProcess::NotRunning;
    });
}

PanelSimulator::~PanelSimulator() {
    _process.kill();
    _process.waitForFinished(5000);
}

QString PanelSimulator::output() {
    // readAll returns only bytes not read before, so _output grows into the whole log, and callers
    // see everything printed so far.
    _output += QString::fromUtf8(_process.readAll());
    return _output;
}

QString PanelSimulator::lastCode(const QString& email, int countAtLeast) {
    // The address is escaped so that characters such as "." or "+" match literally.
    const QRegularExpression pattern(
        QStringLiteral("e-mail code for %1: (\\d{6})").arg(QRegularExpression::escape(email)));
    QString code;
    test_support::waitUntil([&] {
        auto it = pattern.globalMatch(output());
        int count = 0;
        while (it.hasNext()) {
            code = it.next().captured(1);
            ++count;
        }
        // Every occurrence is counted and the last one is kept. A test expecting a second code
        // passes 2, so it does not pick up the first code before the new one appears.
        return count >= countAtLeast;
    });
    return code;
}

nlohmann::json PanelSimulator::control(const QString& path, const QByteArray& postBody) {
    // One manager is created on first use and reused by every later call.
    static QNetworkAccessManager* manager = new QNetworkAccessManager();
    QNetworkRequest request(QUrl(origin() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply =
        path == QStringLiteral("/sim/stats") ? manager->get(request) : manager->post(request, postBody);
    test_support::waitUntil([reply] { return reply->isFinished(); });
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    try {
        return nlohmann::json::parse(bytes.toStdString());
    } catch (const std::exception&) {
        // A reply that is not JSON is reported as a test failure, and a null json is returned so
        // the test can go on.
        ADD_FAILURE() << "simulator control " << path.toStdString() << ": " << bytes.toStdString();
        return nlohmann::json();
    }
}

} // namespace panel_test
