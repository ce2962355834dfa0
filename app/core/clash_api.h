#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/local_http.h"

class CoreLogStream;
class QNetworkAccessManager;

// One live connection of the core.
struct ConnectionInfo {
    QString id;
    QString host;   // host name, else sniffed host, else destination IP
    QString target; // host (else destination IP) and ":port" when the port is known
    qint64 download = 0;
    qint64 upload = 0;
    QStringList chains; // first: the exit that carries it; last: the rule's target
    QString rule;       // rule type, "(payload)" appended when there is one
    QString network;
    QString process;
    QString inbound; // the core's name of the listener it came in through ("DEFAULT-MIXED")
    QString source;
    QString destination;
    QString start; // RFC 3339, as the core wrote it
};

// Moved in memory as a whole when the list of a snapshot grows.
Q_DECLARE_TYPEINFO(ConnectionInfo, Q_RELOCATABLE_TYPE);

struct ConnectionsSnapshot {
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    QList<ConnectionInfo> connections;
};

// One routing rule as the core reports it.
struct RuleEntry {
    QString type;
    QString payload;
    QString proxy;
    bool lanBypass = false; // one of the DIRECT rules the client puts first for the LAN bypass
    bool operator==(const RuleEntry&) const = default;
};

// Client of the core's REST controller on loopback. One per running core; it keeps no state between
// calls, and a call in flight keeps the transport alive even when the client is dropped meanwhile.
class ClashApi {
public:
    // `controller` is "127.0.0.1:port"; an empty secret sends no authorization header.
    ClashApi(QString controller, QString secret, LocalHttp::Limits limits = {},
             QString delayTestUrl = defaultDelayTestUrl());

    // The URL the core fetches through a node to measure its delay (a setting of the build).
    static QString defaultDelayTestUrl();

    QCoro::Task<void> ping();
    // Milliseconds, or none when the test failed (timeout, error status, zero or no reading).
    QCoro::Task<std::optional<int>> proxyDelay(QString name);
    // Group name -> current member, for every proxy that has one.
    QCoro::Task<QMap<QString, QString>> getAllSelected();
    // getAllSelected in two halves, for a caller that reads the reply away from the event loop (it
    // lists every node with its delay history: tens of MB for a large subscription).
    QCoro::Task<LocalHttp::Reply> getProxies();
    static QMap<QString, QString> readAllSelected(const LocalHttp::Reply& reply);
    // The current member of the core's GLOBAL group.
    QCoro::Task<std::optional<QString>> getSelected();
    QCoro::Task<void> selectProxy(QString group, QString name);
    QCoro::Task<void> setMode(QString mode);
    QCoro::Task<void> reloadConfig(QString path);
    QCoro::Task<ConnectionsSnapshot> getConnections();
    QCoro::Task<void> closeConnection(QString id);
    QCoro::Task<void> closeAllConnections();
    // Closes every connection whose chain passes through one of `names`; the number closed.
    QCoro::Task<int> closeConnectionsVia(QSet<QString> names);
    QCoro::Task<QList<RuleEntry>> getRules();
    // The core's log stream at `level` ("info": every routed connection), on a connection of its
    // own, with the controller secret; not started yet.
    std::unique_ptr<CoreLogStream> logStream(const QString& level) const;

    const QString& baseUrl() const { return _shared->baseUrl; }

    // Reply handling, shared by the operations (and exercised directly by tests).
    // Raises "controller HTTP <status>[: <scrubbed message>]" for a status outside 2xx.
    static void _check(const LocalHttp::Reply& reply);
    // Parses a "/connections" reply body (what getConnections does after the transfer); a body that is
    // not readable JSON raises, anything but an object gives an empty snapshot.
    static ConnectionsSnapshot parseConnections(const QByteArray& body);

private:
    struct Shared {
        std::shared_ptr<QNetworkAccessManager> client;
        QString baseUrl;
        LocalHttp::Headers headers;
        LocalHttp::Limits limits;
        QString delayTestUrl;
        // Delay tests get clients of their own, two of them: one client runs at most six requests
        // to a host at a time, and a group test keeps eight in flight. Each request goes to the
        // client with the fewest in flight, so neither queues while the other has room.
        struct DelayClient {
            std::shared_ptr<QNetworkAccessManager> client;
            mutable int inFlight = 0;
        };
        DelayClient delayClients[2];

        // `target` is the percent-encoded path and query.
        QCoro::Task<LocalHttp::Reply> send(std::shared_ptr<QNetworkAccessManager> via, QByteArray verb,
                                           QString target, QByteArray body) const;
        QCoro::Task<LocalHttp::Reply> request(QByteArray verb, QString target, QByteArray body = {}) const;
    };
    // Each operation holds this for its whole run.
    std::shared_ptr<const Shared> _shared;

    static QCoro::Task<LocalHttp::Reply> _delayRequest(std::shared_ptr<const Shared> shared, QString target);
    static QCoro::Task<ConnectionsSnapshot> _getConnections(std::shared_ptr<const Shared> shared);
    static QCoro::Task<bool> _closeConnection(std::shared_ptr<const Shared> shared, QString id);
};
