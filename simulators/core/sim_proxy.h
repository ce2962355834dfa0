#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class SimState;

// The mixed proxy port: HTTP (CONNECT and plain requests) and SOCKS5 CONNECT on one listener. Every
// accepted connection is routed by the rules, dialled directly to its destination and recorded.
class SimMixedProxy : public QObject {
    Q_OBJECT
public:
    SimMixedProxy(SimState* state, QObject* parent = nullptr);
    bool listen(int port);
    int port() const;
    void close();

private:
    SimState* _state;
    QTcpServer _server;
};

// One client connection of the proxy port, from its first byte to the end of the relay.
class SimProxySession : public QObject {
    Q_OBJECT
public:
    SimProxySession(SimState* state, QTcpSocket* client, int inboundPort, QObject* parent = nullptr);

private:
    enum class Phase { first, httpHeader, socksGreeting, socksRequest, dialing, relaying, done };

    void onClientData();
    void handleHttpHeader();
    void handleSocksGreeting();
    void handleSocksRequest();
    void dial(const QString& host, quint16 port, const QString& kind);
    void onUpstreamConnected();
    void onUpstreamData();
    void finish();

    SimState* _state;
    QPointer<QTcpSocket> _client;
    QPointer<QTcpSocket> _upstream;
    int _inboundPort;
    Phase _phase = Phase::first;
    QByteArray _buffer;
    QByteArray _firstPayload; // bytes to send upstream once connected (plain HTTP request)
    QByteArray _replyOnConnect;
    QString _host;
    quint16 _port = 0;
    QString _kind;
    // The process the core would find behind the client's socket: the real core looks it up in the
    // system; here an HTTP client names it in an "X-Sim-Process" header (never forwarded).
    std::string _process;
    std::string _id;
    bool _socks = false;
};
