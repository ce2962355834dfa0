#pragma once

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include "sim_accounts.h"
#include "sim_update.h"

struct SimSettings {
    QString zoneName;      // answered by /zone together with zoneApi
    QString zoneApi;       // empty: /zone answers 404
    UpdateScenario update; // /version.json and the installer at /download/karvi-setup.exe
    // Keep each request's raw body in /sim/stats (tests compare them byte for byte). Off by default:
    // bodies hold passwords and codes.
    bool recordBodies = false;
};

// The panel service and the update server, answering from scripted accounts. Codes it "sends" are
// written to standard output.
class PanelSim : public QAbstractHttpServer {
public:
    PanelSim(QList<SimAccount> accounts, SimSettings settings);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Ticket {
        QString email;
        QString kind; // "two_factor" or "email"
        QString code; // the e-mailed code
        QString deviceId;
        qint64 expiresAtMs = 0;
        qint64 nextResendAtMs = 0;
        int wrongCodes = 0;
        bool dead = false;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray mimeType = QByteArrayLiteral("application/json");
    };

    Reply route(const QHttpServerRequest& request);
    Reply login(const QJsonObject& body, bool chinese);
    Reply verify(const QJsonObject& body, const QString& kind, bool chinese);
    Reply resend(const QJsonObject& body, bool chinese);
    Reply getSubscribe(const QString& email, const QString& origin);
    Reply control(const QString& path, const QJsonObject& body);
    // Keeps what a request carried for /sim/stats (no secrets unless recordBodies).
    void record(const QHttpServerRequest& request, const QJsonObject& body);
    Reply signedIn(SimAccount& account, const QString& deviceId, bool chinese);
    Reply emailChallenge(SimAccount& account, const QString& deviceId);
    QString issueTicket(const SimAccount& account, const QString& kind, const QString& deviceId);
    void sendCode(Ticket& ticket);
    QString profileFor(const SimAccount& account) const;
    SimAccount* account(const QString& email);
    qint64 nowMs() const { return _clock.elapsed(); }

    static Reply json(int status, const QJsonObject& object);
    static Reply message(int status, const QString& text);

    QList<SimAccount> _accounts;
    SimSettings _settings;
    QHash<QString, Ticket> _tickets;
    QHash<QString, QString> _authTokens;    // authorization value -> e-mail
    QHash<QString, QString> _subscriptions; // subscription token -> e-mail
    QMap<QString, int> _trustCalls;         // e-mail -> number of device trust calls
    QJsonArray _requests;                   // what the client sent (no secrets unless recordBodies)
    int _codesSent = 0;
    QElapsedTimer _clock;
};
