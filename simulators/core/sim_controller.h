#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerResponder>
#include <QStringList>
#include <functional>

class SimState;
class QHttpServerRequest;

// The REST controller: the core's routes, reply shapes and status codes, with the bearer secret.
// Simulator-only: GET /sim/delays reports delay tests in flight.
class SimController : public QAbstractHttpServer {
    Q_OBJECT
public:
    // `reload` re-reads the profile file (or `path`); it returns "" or the core's error text.
    SimController(SimState* state, std::function<std::string(const QString& path)> reload,
                  QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void route(const QHttpServerRequest& request, QTcpSocket* socket, const QStringList& segments);
    void delayTest(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& name);
    void groupDelayTest(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& name);

    SimState* _state;
    std::function<std::string(const QString&)> _reload;
};
