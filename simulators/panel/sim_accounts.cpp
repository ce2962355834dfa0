/*
 * Builds the simulator's list of accounts, either from a JSON file holding an "accounts" array or
 * from four built-in accounts. fromJson maps one JSON object onto a SimAccount, and
 * loadSimAccounts checks the file's shape, resolves relative fixture paths and rejects any entry
 * without an e-mail.
 */
#include "sim_accounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Keys that are missing or of another JSON type keep the SimAccount defaults for mode, totp,
// resend_after, max_attempts, ticket_ttl, get_subscribe and nodes. For the same keys, email,
// password and fixture become empty strings and plan becomes an empty object.
SimAccount fromJson(const QJsonObject& o) {
    SimAccount a;
    a.email = o.value(QStringLiteral("email")).toString();
    a.password = o.value(QStringLiteral("password")).toString();
    a.mode = o.value(QStringLiteral("mode")).toString(a.mode);
    a.totp = o.value(QStringLiteral("totp")).toString(a.totp);
    // A missing key gives an empty list, and a non-string entry becomes an empty string.
    for (const auto& code : o.value(QStringLiteral("recovery_codes")).toArray())
        a.recoveryCodes << code.toString();
    a.resendAfter = o.value(QStringLiteral("resend_after")).toInt(a.resendAfter);
    a.maxAttempts = o.value(QStringLiteral("max_attempts")).toInt(a.maxAttempts);
    a.ticketTtlSeconds = o.value(QStringLiteral("ticket_ttl")).toInt(a.ticketTtlSeconds);
    a.getSubscribe = o.value(QStringLiteral("get_subscribe")).toString(a.getSubscribe);
    a.fixture = o.value(QStringLiteral("fixture")).toString();
    a.nodes = o.value(QStringLiteral("nodes")).toInt(a.nodes);
    a.plan = o.value(QStringLiteral("plan")).toObject();
    return a;
}
} // namespace

std::optional<QList<SimAccount>> loadSimAccounts(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A syntax error and a well-formed document of the wrong shape both end here, and parseError's
    // text is added to either message.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("accounts")).isArray()) {
        *error =
            QStringLiteral("%1: expected {\"accounts\": [...]} (%2)").arg(path, parseError.errorString());
        return std::nullopt;
    }
    QList<SimAccount> accounts;
    // An entry that is not an object reads as an empty object, so it fails the e-mail check below.
    for (const auto& entry : doc.object().value(QStringLiteral("accounts")).toArray()) {
        SimAccount account = fromJson(entry.toObject());
        // A subscription file is named relative to the accounts file.
        if (!account.fixture.isEmpty() && QFileInfo(account.fixture).isRelative())
            account.fixture = QFileInfo(path).dir().filePath(account.fixture);
        // One bad entry rejects the whole file, and no partial list is returned.
        if (account.email.isEmpty()) {
            *error = QStringLiteral("%1: an account without an e-mail").arg(path);
            return std::nullopt;
        }
        accounts << account;
    }
    return accounts;
}

QList<SimAccount> builtInSimAccounts() {
    // Every built-in account shares the same password, recovery codes, plan and node count, and
    // only the e-mail and mode differ between them.
    const auto make = [](const char* email, const char* mode) {
        SimAccount a;
        a.email = QString::fromLatin1(email);
        a.password = QStringLiteral("karvi-demo");
        a.mode = QString::fromLatin1(mode);
        a.recoveryCodes = {QStringLiteral("recover-0001"), QStringLiteral("recover-0002")};
        a.plan = QJsonObject{{QStringLiteral("u"), qint64(1073741824)},
                             {QStringLiteral("d"), qint64(5368709120)},
                             {QStringLiteral("transfer_enable"), qint64(107374182400)},
                             {QStringLiteral("expired_at"), qint64(1893456000)},
                             {QStringLiteral("name"), QStringLiteral("Demo plan")}};
        a.nodes = 8;
        return a;
    };
    return {make("demo@karvi.test", "plain"), make("twostep@karvi.test", "two_factor"),
            make("device@karvi.test", "email_device"), make("setup@karvi.test", "two_factor_setup")};
}
