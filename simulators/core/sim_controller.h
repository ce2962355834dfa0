#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerResponder>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <functional>
#include <vector>

#include "sim_log.h"

class SimState;
class QHttpServerRequest;

// The REST controller: the core's routes, reply shapes and status codes, with the bearer secret.
// GET /logs streams every log event at or above the level asked for, whatever the profile's level.
// Simulator-only: GET /sim/delays reports delay tests in flight; GET /sim/requests how often the
// connection list was asked for.
class SimController : public QAbstractHttpServer {
    Q_OBJECT
public:
    // `reload` re-reads the profile file (or `path`); it returns "" or the core's error text.
    SimController(SimState* state, std::function<std::string(const QString& path)> reload,
                  QObject* parent = nullptr);
    ~SimController() override;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void route(const QHttpServerRequest& request, QTcpSocket* socket, const QStringList& segments);
    void delayTest(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& name);
    void groupDelayTest(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& name);
    void openLogStream(const QHttpServerRequest& request, QTcpSocket* socket);
    void broadcast(SimLog::Level level, const QString& message);

    SimState* _state;
    std::function<std::string(const QString&)> _reload;
    struct LogSubscriber {
        QPointer<QTcpSocket> socket;
        SimLog::Level level;
    };
    std::vector<LogSubscriber> _logSubscribers;
};
