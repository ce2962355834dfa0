#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// One scripted account of the simulator.
struct SimAccount {
    QString email;
    QString password;
    // "plain", "two_factor", "two_factor_setup", "email_device", "two_factor_email" (authenticator
    // code, then an e-mail device check), "suspended".
    QString mode = QStringLiteral("plain");
    QString totp = QStringLiteral("123456"); // the authenticator code the simulator accepts
    QStringList recoveryCodes;               // each accepted once
    int resendAfter = 60;
    int maxAttempts = 5; // wrong codes per ticket before 429
    int ticketTtlSeconds = 300;
    // What getSubscribe answers: "ok", "html_403" (an intermediary's page), "error_500".
    QString getSubscribe = QStringLiteral("ok");
    QString fixture;            // subscription file served as it is
    int nodes = 5;              // otherwise a generated profile of this many nodes
    QJsonObject plan;           // "u", "d", "transfer_enable", "expired_at", "name"
    QSet<QString> knownDevices; // devices that pass the e-mail check without a code
};

// The accounts file: {"accounts": [{"email": ..., "password": ..., "mode": ..., ...}]}.
// Returns the accounts or an error text.
std::optional<QList<SimAccount>> loadSimAccounts(const QString& path, QString* error);
// The accounts the simulator knows without a file (for run.sh and trying the client by hand).
QList<SimAccount> builtInSimAccounts();
