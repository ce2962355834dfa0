/*
 * Runs a loopback TCP proxy that serves each connection as either an HTTP proxy (CONNECT tunnel or
 * absolute-URL plain request) or a SOCKS5 CONNECT, chosen by the first byte received.
 * `SimMixedProxy` creates one `SimProxySession` per accepted socket. A session buffers client
 * bytes and moves through its phases, from first through header parsing or the SOCKS greeting and
 * request, to dialing, relaying and done. Once the destination is known, it asks `SimState` for a
 * route, logs the connection line, registers a `SimConnection`, then dials the destination
 * directly and copies bytes both ways while counting them. `finish` is the single teardown path,
 * and the done phase makes repeat calls harmless.
 */
#include "sim_proxy.h"

#include <QUrl>

#include "sim_log.h"
#include "sim_state.h"

SimMixedProxy::SimMixedProxy(SimState* state, QObject* parent)
    : QObject(parent)
    , _state(state) {
    // Loops because one `newConnection` signal can cover several pending sockets. Each session
    // takes ownership of its socket.
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            new SimProxySession(_state, socket, _server.serverPort(), this);
    });
}

bool SimMixedProxy::listen(int port) {
    // Binds only to loopback. Port 0 lets the system choose a port, which `port()` then reports.
    return _server.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
}

int SimMixedProxy::port() const {
    return _server.serverPort();
}

void SimMixedProxy::close() {
    _server.close();
}

SimProxySession::SimProxySession(SimState* state, QTcpSocket* client, int inboundPort, QObject* parent)
    : QObject(parent)
    , _state(state)
    , _client(client)
    , _inboundPort(inboundPort) {
    // The socket is deleted with the session unless `closeGracefully` detaches it first.
    client->setParent(this);
    connect(client, &QTcpSocket::readyRead, this, &SimProxySession::onClientData);
    // A client hang-up ends the whole session, upstream included.
    connect(client, &QTcpSocket::disconnected, this, &SimProxySession::finish);
}

void SimProxySession::onClientData() {
    if (!_client)
        return;
    // While relaying, client bytes go straight upstream without buffering.
    if (_phase == Phase::relaying) {
        const QByteArray data = _client->readAll();
        if (_upstream) {
            _upstream->write(data);
            _state->countUpload(_id, data.size());
        }
        return;
    }
    // Before relaying, data accumulates in `_buffer` until a handler can parse a complete unit.
    _buffer += _client->readAll();
    if (_phase == Phase::first && !_buffer.isEmpty()) {
        // A leading 0x05 is the SOCKS version byte; anything else is treated as HTTP.
        _socks = static_cast<unsigned char>(_buffer.at(0)) == 0x05;
        _phase = _socks ? Phase::socksGreeting : Phase::httpHeader;
    }
    // These checks run in sequence, so a single read that holds both the SOCKS greeting and the
    // request is handled in one call.
    if (_phase == Phase::httpHeader)
        handleHttpHeader();
    if (_phase == Phase::socksGreeting)
        handleSocksGreeting();
    if (_phase == Phase::socksRequest)
        handleSocksRequest();
    // Caps unparsed data at 64 KiB while parsing. The dialing phase is exempt.
    if (_buffer.size() > 64 * 1024 && _phase != Phase::dialing)
        finish();
}

void SimProxySession::handleHttpHeader() {
    // A header without its blank line yet stays buffered for the next read.
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray head = _buffer.left(end);
    // Bytes sent after the header, such as a request body or early tunnel data, go upstream once
    // connected.
    const QByteArray rest = _buffer.mid(end + 4);
    _buffer.clear();
    // Splitting on '\n' and trimming strips '\r', so both CRLF and bare LF headers parse.
    QList<QByteArray> lines = head.split('\n');
    for (auto& l : lines)
        l = l.trimmed();
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() < 3) {
        finish();
        return;
    }
    const QByteArray method = requestLine.at(0);
    const QByteArray target = requestLine.at(1);
    // Matched case-insensitively; if the header repeats, the last value wins.
    static constexpr QByteArrayView processHeader = "x-sim-process:";
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines.at(i).toLower().startsWith(processHeader))
            _process = lines.at(i).mid(processHeader.size()).trimmed().toStdString();
    if (method == "CONNECT") {
        // The "//" prefix makes QUrl read "example.com:443" as an authority. A missing port gives
        // -1 and a 400 reply.
        const QUrl authority(QStringLiteral("//") + QString::fromLatin1(target));
        if (authority.host().isEmpty() || authority.port() <= 0) {
            _client->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
            finish();
            return;
        }
        // Held until the upstream connects, so the client is told of success only after the dial
        // works.
        _replyOnConnect = "HTTP/1.1 200 Connection established\r\n\r\n";
        _firstPayload = rest;
        dial(authority.host(), static_cast<quint16>(authority.port()), QStringLiteral("HTTPS"));
        return;
    }
    const QUrl url(QString::fromLatin1(target));
    // Only absolute http URLs are accepted; "/index" or an https URL gets 400.
    if (url.scheme() != QStringLiteral("http") || url.host().isEmpty()) {
        _client->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        finish();
        return;
    }
    // Forward in origin form, one request per connection.
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray forward = method + ' ' + path + ' ' + requestLine.at(2) + "\r\n";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray lower = lines.at(i).toLower();
        // Drops proxy headers, the client's Connection header and the simulator's own header. The
        // added "Connection: close" ends the upstream after one response.
        if (lower.startsWith("proxy-connection:") || lower.startsWith("proxy-authorization:") ||
            lower.startsWith("connection:") || lower.startsWith(processHeader))
            continue;
        forward += lines.at(i) + "\r\n";
    }
    forward += "Connection: close\r\n\r\n";
    _firstPayload = forward + rest;
    // QUrl's port falls back to 80 when none is given.
    dial(url.host(), static_cast<quint16>(url.port(80)), QStringLiteral("HTTP"));
}

void SimProxySession::handleSocksGreeting() {
    // The greeting is version, method count, then the methods. For example, 05 01 00 needs 3
    // bytes. The offered methods are not inspected.
    if (_buffer.size() < 2)
        return;
    const int methods = static_cast<unsigned char>(_buffer.at(1));
    if (_buffer.size() < 2 + methods)
        return;
    _buffer.remove(0, 2 + methods);
    _client->write(QByteArray::fromHex("0500")); // no authentication
    _phase = Phase::socksRequest;
}

void SimProxySession::handleSocksRequest() {
    // Five bytes are enough to read the command, the address type, and the domain length when
    // there is one.
    if (_buffer.size() < 5)
        return;
    const auto command = static_cast<unsigned char>(_buffer.at(1));
    const auto type = static_cast<unsigned char>(_buffer.at(3));
    QString host;
    qsizetype at = 4;
    if (type == 0x01) {
        // Each address branch returns early and leaves the buffer intact until the address and
        // both port bytes have arrived.
        if (_buffer.size() < at + 4 + 2)
            return;
        quint32 v4 = 0;
        for (int i = 0; i < 4; ++i)
            v4 = (v4 << 8) | static_cast<unsigned char>(_buffer.at(at + i));
        host = QHostAddress(v4).toString();
        at += 4;
    } else if (type == 0x03) {
        const int length = static_cast<unsigned char>(_buffer.at(at));
        // For "example.com" (length 11), this needs 4 + 1 + 11 + 2 = 18 bytes.
        if (_buffer.size() < at + 1 + length + 2)
            return;
        host = QString::fromUtf8(_buffer.mid(at + 1, length));
        at += 1 + length;
    } else if (type == 0x04) {
        if (_buffer.size() < at + 16 + 2)
            return;
        Q_IPV6ADDR v6;
        for (int i = 0; i < 16; ++i)
            v6[i] = static_cast<quint8>(_buffer.at(at + i));
        host = QHostAddress(v6).toString();
        at += 16;
    } else {
        _client->write(QByteArray::fromHex("05080001000000000000"));
        finish();
        return;
    }
    // Big-endian: bytes 0x01 0xBB give port 443.
    const quint16 port = static_cast<quint16>((static_cast<unsigned char>(_buffer.at(at)) << 8) |
                                              static_cast<unsigned char>(_buffer.at(at + 1)));
    // Any bytes after the port are early client data, sent upstream on connect.
    _firstPayload = _buffer.mid(at + 2);
    _buffer.clear();
    if (command != 0x01) { // only CONNECT
        _client->write(QByteArray::fromHex("05070001000000000000"));
        finish();
        return;
    }
    _replyOnConnect = QByteArray::fromHex("05000001000000000000");
    dial(host, port, QStringLiteral("Socks5"));
}

void SimProxySession::dial(const QString& host, quint16 port, const QString& kind) {
    // In dialing, `onClientData` no longer parses and the size cap no longer applies.
    _phase = Phase::dialing;
    _host = host;
    _port = port;
    _kind = kind;
    const QHostAddress literal(host);
    // Routes by name when the host is not an IP literal; otherwise by address with an empty name.
    const SimRoute route = _state->route(literal.isNull() ? host.toStdString() : std::string(), literal);
    // "host:port", an IPv6 address in brackets, as Go joins them.
    const auto joined = [](const QString& name, quint16 number) {
        // Any colon means an IPv6 literal, so "::1" and port 1080 become "[::1]:1080".
        const bool v6 = name.contains(QLatin1Char(':'));
        return (v6 ? QLatin1Char('[') + name + QLatin1Char(']') : name) + QLatin1Char(':') +
               QString::number(number);
    };
    const QString source = joined(_client->peerAddress().toString(), _client->peerPort());
    const QString destination = joined(host, port);
    // The connection line, as the core prints it.
    QString using_ = QString::fromStdString(route.chains.back());
    if (route.chains.size() > 1)
        using_ += QLatin1Char('[') + QString::fromStdString(route.chains.front()) + QLatin1Char(']');
    QString match;
    // A rule "DOMAIN" with payload "x" prints "match DOMAIN(x)".
    if (route.rule.empty())
        match = QStringLiteral("doesn't match any rule");
    else if (route.rulePayload.empty())
        match = QStringLiteral("match ") + QString::fromStdString(route.rule);
    else
        match = QStringLiteral("match %1(%2)")
                    .arg(QString::fromStdString(route.rule), QString::fromStdString(route.rulePayload));
    // Outside rule mode the line reads "... --> dest using DIRECT", with no match text.
    if (_state->config().mode != "rule")
        match.clear();
    SimLog::info(
        QStringLiteral("[TCP] %1 --> %2 %3using %4")
            .arg(source, destination, match.isEmpty() ? QString() : match + QLatin1Char(' '), using_));
    // Rejected routes are logged but never registered as connections.
    if (route.reject) {
        if (_socks)
            _client->write(QByteArray::fromHex("05020001000000000000"));
        else
            _client->write("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n");
        finish();
        return;
    }

    SimConnection connection;
    connection.chains = route.chains;
    connection.rule = route.rule;
    connection.rulePayload = route.rulePayload;
    connection.start = rfc3339Now();
    nlohmann::ordered_json& m = connection.metadata;
    m["network"] = "tcp";
    m["type"] = kind.toStdString();
    m["sourceIP"] = _client->peerAddress().toString().toStdString();
    // Empty for host names; `onUpstreamConnected` fills in the resolved peer address.
    m["destinationIP"] = literal.isNull() ? std::string() : literal.toString().toStdString();
    m["sourceGeoIP"] = nullptr;
    m["destinationGeoIP"] = nullptr;
    m["sourceIPASN"] = "";
    m["destinationIPASN"] = "";
    m["sourcePort"] = std::to_string(_client->peerPort());
    m["destinationPort"] = std::to_string(port);
    m["inboundIP"] = _client->localAddress().toString().toStdString();
    m["inboundPort"] = std::to_string(_inboundPort);
    m["inboundName"] = "DEFAULT-MIXED";
    m["inboundUser"] = "";
    m["host"] = literal.isNull() ? host.toStdString() : std::string();
    m["dnsMode"] = "normal";
    m["uid"] = 0;
    m["process"] = _process;
    m["processPath"] = "";
    m["specialProxy"] = "";
    m["specialRules"] = "";
    m["remoteDestination"] = "";
    m["dscp"] = 0;
    m["sniffHost"] = "";
    // The close callback may run after the session is gone; the QPointer then turns it into a
    // no-op.
    QPointer<SimProxySession> self(this);
    connection.close = [self] {
        if (self)
            self->finish();
    };
    // From here `_id` is non-empty, so `finish` removes the entry again.
    _id = _state->addConnection(std::move(connection));

    // Every route is dialled directly: the simulator never talks to a real proxy server.
    _upstream = new QTcpSocket(this);
    connect(_upstream, &QTcpSocket::connected, this, &SimProxySession::onUpstreamConnected);
    connect(_upstream, &QTcpSocket::readyRead, this, &SimProxySession::onUpstreamData);
    connect(_upstream, &QTcpSocket::disconnected, this, &SimProxySession::finish);
    connect(_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // Only a failed dial is logged and answered with a failure reply. Errors after relaying
        // starts just end the session.
        if (_phase == Phase::dialing) {
            const QString target = QString::fromStdString(
                _state->connection(_id) ? _state->connection(_id)->chains.back() : "DIRECT");
            SimLog::warning(QStringLiteral("[TCP] dial %1 %2:%3 --> %4:%5 error: %6")
                                .arg(target, _client ? _client->peerAddress().toString() : QString())
                                .arg(_client ? _client->peerPort() : 0)
                                .arg(_host)
                                .arg(_port)
                                .arg(error == QAbstractSocket::ConnectionRefusedError
                                         ? QStringLiteral("connect: connection refused")
                                         : _upstream->errorString()));
            if (_client) {
                if (_socks)
                    _client->write(QByteArray::fromHex("05050001000000000000"));
                else
                    _client->write("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n");
            }
        }
        finish();
    });
    _upstream->connectToHost(host, port);
}

void SimProxySession::onUpstreamConnected() {
    // Set before the call at the end, so client bytes received from now on are relayed.
    _phase = Phase::relaying;
    if (SimConnection* c = _state->connection(_id)) {
        const std::string ip = _upstream->peerAddress().toString().toStdString();
        c->metadata["destinationIP"] = ip;
        c->metadata["remoteDestination"] = ip;
    }
    // Empty for plain HTTP, which gets its reply from the upstream itself.
    if (!_replyOnConnect.isEmpty() && _client)
        _client->write(_replyOnConnect);
    if (!_firstPayload.isEmpty()) {
        _upstream->write(_firstPayload);
        _state->countUpload(_id, _firstPayload.size());
        _firstPayload.clear();
    }
    // Bytes already waiting in the client socket are relayed now rather than waiting for another
    // readyRead.
    if (_client && _client->bytesAvailable() > 0)
        onClientData();
}

void SimProxySession::onUpstreamData() {
    const QByteArray data = _upstream->readAll();
    if (_client) {
        _client->write(data);
        _state->countDownload(_id, data.size());
    }
}

namespace {
// Lets a socket send what it still holds before it goes away.
void closeGracefully(QTcpSocket* socket) {
    // Detached so deleting the session does not destroy the socket before its pending writes are
    // sent.
    socket->setParent(nullptr);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // `disconnectFromHost` waits for pending writes; the socket deletes itself when the disconnect
    // completes.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}
} // namespace

void SimProxySession::finish() {
    // Both sockets' disconnect signals and the error handler can each call `finish`; only the
    // first call acts.
    if (_phase == Phase::done)
        return;
    _phase = Phase::done;
    if (!_id.empty())
        _state->removeConnection(_id);
    if (_upstream) {
        // Cuts this session's connections first, so closing the sockets cannot re-enter `finish`
        // or the data handlers.
        _upstream->disconnect(this);
        closeGracefully(_upstream);
    }
    if (_client) {
        _client->disconnect(this);
        closeGracefully(_client);
    }
    // Deletes itself rather than waiting for the parent `SimMixedProxy` to go away.
    deleteLater();
}
