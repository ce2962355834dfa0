#include "core/ports.h"

#include <QHostAddress>
#include <QTcpServer>

namespace Ports {

namespace {
// The port a fresh listener on 127.0.0.1 gets, or none (-1) when it cannot listen.
int listenOnce(int port) {
    if (port < 0 || port > 65535)
        return -1;
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port)))
        return -1;
    const int bound = server.serverPort();
    server.close();
    return bound;
}
} // namespace

QCoro::Task<bool> canBind(int port) {
    co_return listenOnce(port) > 0;
}

QCoro::Task<int> pickControllerPort() {
    if (co_await canBind(defaultControllerPort))
        co_return defaultControllerPort;
    const int assigned = listenOnce(0);
    co_return assigned > 0 ? assigned : defaultControllerPort;
}

} // namespace Ports
