/*
 * Answers the account panel's HTTP API, subscription downloads, the update manifest and the
 * installer, plus /sim/ control endpoints, all from in-memory state. handleRequest streams the
 * installer itself and hands every other request to route. route records the request, then
 * dispatches control paths, public pages and sign-in steps, and last the access endpoints, which
 * need a bearer value issued by signedIn. login checks the device id and password and either signs
 * in or issues a ticket; verify and resend act on that ticket until it expires, dies from wrong
 * codes or is used.
 */
#include "panel_sim.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrlQuery>
#include <cstdio>

namespace {

// Draws every byte from the global generator and hex-encodes it, so the text has twice as many
// characters as bytes.
QString randomHex(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    for (auto& b : data)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(data.toHex());
}

// The flush after each line lets a process reading the pipe see e-mailed codes at once.
void log(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString text(bool chinese, const char* zh, const char* en) {
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    default:
        return QStringLiteral("OTHER");
    }
}

// A local part of two or more characters becomes its first character, three asterisks and
// everything from the @ on; a one-character local part or a missing @ leaves the text unchanged.
QString maskEmail(const QString& email) {
    const int at = email.indexOf(u'@');
    if (at <= 1)
        return email;
    return email.left(1) + QStringLiteral("***") + email.mid(at);
}

} // namespace

PanelSim::PanelSim(QList<SimAccount> accounts, SimSettings settings)
    : _accounts(std::move(accounts))
    , _settings(std::move(settings)) {
    _clock.start();
}

// Any request not taken by handleRequest gets a bare 404.
void PanelSim::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

// Returns true for every request, so every path is answered here; only the installer download
// bypasses route, and it is recorded with an empty key list.
bool PanelSim::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    if (path == QStringLiteral("/download/karvi-setup.exe")) {
        // Streamed: an installer of hundreds of megabytes is never held in memory.
        record(request, QJsonObject());
        log(QStringLiteral("[sim] %1 %2 -> %3")
                .arg(methodName(request.method()), path)
                .arg(_settings.update.installerStatus));
        SimUpdate::serveInstaller(_settings.update, socket);
        return true;
    }
    const Reply reply = route(request);
    // Subscription paths carry a token: only the prefix is logged.
    const QString shown = path.startsWith(QStringLiteral("/sub/")) ? QStringLiteral("/sub/…") : path;
    log(QStringLiteral("[sim] %1 %2 -> %3").arg(methodName(request.method()), shown).arg(reply.status));
    // The Reply's integer status is cast straight to the responder's status code.
    makeResponder(request, socket)
        .write(reply.body, reply.mimeType, static_cast<QHttpServerResponder::StatusCode>(reply.status));
    return true;
}

// By default only the request's shape is kept: method, path with subscription tokens cut to /sub/,
// whether Authorization was present, two headers, and the JSON body's top-level keys. Raw bodies
// are kept only with --record-bodies.
void PanelSim::record(const QHttpServerRequest& request, const QJsonObject& body) {
    const QString path = request.url().path();
    QJsonObject record{
        {QStringLiteral("method"), methodName(request.method())},
        {QStringLiteral("path"), path.startsWith(QStringLiteral("/sub/")) ? QStringLiteral("/sub/") : path},
        {QStringLiteral("authorized"), !request.value("Authorization").isEmpty()},
        {QStringLiteral("content_language"), QString::fromUtf8(request.value("Content-Language"))},
        {QStringLiteral("user_agent"), QString::fromUtf8(request.value("User-Agent"))},
        {QStringLiteral("keys"), QJsonArray::fromStringList(body.keys())}};
    if (_settings.recordBodies) {
        // Base64, so the bytes come back exactly as they were sent, whatever they are.
        record.insert(QStringLiteral("body_base64"), QString::fromLatin1(request.body().toBase64()));
        record.insert(QStringLiteral("content_type"), QString::fromUtf8(request.value("Content-Type")));
    }
    _requests.append(record);
}

PanelSim::Reply PanelSim::json(int status, const QJsonObject& object) {
    return Reply{status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

PanelSim::Reply PanelSim::message(int status, const QString& text) {
    return json(status, QJsonObject{{QStringLiteral("message"), text}});
}

// Matching ignores case and surrounding whitespace in the address asked for; the first match wins.
SimAccount* PanelSim::account(const QString& email) {
    for (auto& a : _accounts)
        if (a.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

// All headers are read up front; a body that is not a JSON object yields an empty object, so
// missing fields read as empty strings below.
PanelSim::Reply PanelSim::route(const QHttpServerRequest& request) {
    const QString path = request.url().path();
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const bool chinese = request.value("Content-Language").startsWith("zh");
    const QString authorization = QString::fromUtf8(request.value("Authorization"));
    const QString origin = QStringLiteral("http://") + QString::fromUtf8(request.value("Host"));
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();

    // /sim/ calls are not recorded, so /sim/stats shows only the client's own traffic.
    if (!path.startsWith(QStringLiteral("/sim/")))
        record(request, body);

    if (path.startsWith(QStringLiteral("/sim/")))
        return control(path, body);
    // /zone answers 404 until --zone-api is set.
    if (path == QStringLiteral("/zone")) {
        if (_settings.zoneApi.isEmpty())
            return message(404, QStringLiteral("no zone"));
        return json(200, QJsonObject{{QStringLiteral("zone"), _settings.zoneName},
                                     {QStringLiteral("api"), _settings.zoneApi}});
    }
    if (path == QStringLiteral("/chat/embed/")) {
        // Stand-in for the support desk's embed page: says whom it was opened for.
        const QUrlQuery query(request.url());
        const QString email = query.queryItemValue(QStringLiteral("user_email"), QUrl::FullyDecoded);
        const QString html =
            QStringLiteral(
                "<!doctype html><html><head><meta charset='utf-8'><title>Support</title></head>"
                "<body style='font-family:sans-serif;margin:24px'><h3>Karvi support (simulator)</h3>"
                "<p>Chat for: %1</p><p>website_id: %2</p></body></html>")
                .arg(email.isEmpty() ? QStringLiteral("(not signed in)") : email.toHtmlEscaped(),
                     query.queryItemValue(QStringLiteral("website_id"), QUrl::FullyDecoded).toHtmlEscaped());
        return Reply{200, html.toUtf8(), QByteArrayLiteral("text/html; charset=utf-8")};
    }
    if (path == QStringLiteral("/version.json"))
        return Reply{_settings.update.manifestStatus, SimUpdate::manifest(_settings.update, origin)};
    // mid(5) drops the five characters of /sub/, leaving the token that getSubscribe handed out.
    if (path.startsWith(QStringLiteral("/sub/"))) {
        const QString email = _subscriptions.value(path.mid(5));
        SimAccount* a = email.isEmpty() ? nullptr : account(email);
        if (!a)
            return message(404, QStringLiteral("unknown subscription"));
        return Reply{200, profileFor(*a).toUtf8(), QByteArrayLiteral("text/yaml; charset=utf-8")};
    }
    if (post && path == QStringLiteral("/api/v1/portal/auth/login"))
        return login(body, chinese);
    if (post && path == QStringLiteral("/api/v1/portal/auth/twoFactor/verify"))
        return verify(body, QStringLiteral("two_factor"), chinese);
    if (post && path == QStringLiteral("/api/v1/portal/auth/deviceVerify"))
        return verify(body, QStringLiteral("email"), chinese);
    if (post && path == QStringLiteral("/api/v1/portal/auth/deviceVerify/resend"))
        return resend(body, chinese);

    // Everything below needs a valid authorization value.
    if (!path.startsWith(QStringLiteral("/api/v1/access/")))
        return message(404, QStringLiteral("not found"));
    // An Authorization value that signedIn never issued, or that /sim/revoke removed, gets 401.
    const QString email = _authTokens.value(authorization);
    if (authorization.isEmpty() || email.isEmpty())
        return message(401, text(chinese, "未登录或登录已过期", "not signed in or session expired"));
    if (!post && path == QStringLiteral("/api/v1/access/getSubscribe"))
        return getSubscribe(email, origin);
    if (post && path == QStringLiteral("/api/v1/access/openSubscribe"))
        return json(200, QJsonObject{{QStringLiteral("data"), true}});
    if (post && path == QStringLiteral("/api/v1/access/device/trust")) {
        const QString deviceId = body.value(QStringLiteral("device_id")).toString();
        if (deviceId.isEmpty())
            return json(422,
                        QJsonObject{{QStringLiteral("message"), QString()},
                                    {QStringLiteral("errors"),
                                     QJsonObject{{QStringLiteral("device_id"),
                                                  QJsonArray{QStringLiteral("device_id is required")}}}}});
        // Trust calls are counted per e-mail for /sim/stats, even when the account is not found.
        ++_trustCalls[email];
        if (SimAccount* a = account(email))
            a->knownDevices.insert(deviceId);
        return json(200, QJsonObject{{QStringLiteral("data"), true}});
    }
    return message(404, QStringLiteral("not found"));
}

// Control endpoints answer any method, always with JSON.
PanelSim::Reply PanelSim::control(const QString& path, const QJsonObject& body) {
    if (path == QStringLiteral("/sim/stats")) {
        QJsonObject trust;
        for (auto it = _trustCalls.cbegin(); it != _trustCalls.cend(); ++it)
            trust.insert(it.key(), it.value());
        return json(200, QJsonObject{{QStringLiteral("requests"), _requests},
                                     {QStringLiteral("trust_calls"), trust},
                                     {QStringLiteral("codes_sent"), _codesSent}});
    }
    if (path == QStringLiteral("/sim/revoke")) {
        // Every authorization value of the account stops working (401).
        const QString email = body.value(QStringLiteral("email")).toString();
        // erase returns the next iterator, so the walk goes on without skipping entries.
        for (auto it = _authTokens.begin(); it != _authTokens.end();)
            it = it.value().compare(email, Qt::CaseInsensitive) == 0 ? _authTokens.erase(it) : std::next(it);
        return json(200, QJsonObject{});
    }
    if (path == QStringLiteral("/sim/update")) {
        // Changes what /version.json and the installer download serve; answers the whole scenario.
        UpdateScenario changed = _settings.update;
        QString error;
        if (!changed.apply(body, &error))
            return message(400, error);
        _settings.update = changed;
        return json(200, _settings.update.toJson());
    }
    if (path == QStringLiteral("/sim/allow-resend")) {
        // Lets the next resend through at once (tests move the client's clock, not the simulator's).
        for (auto& ticket : _tickets)
            ticket.nextResendAtMs = 0;
        return json(200, QJsonObject{});
    }
    if (path == QStringLiteral("/sim/expire-tickets")) {
        // An expiry one millisecond in the past makes every existing ticket fail the expiry check
        // in verify and resend.
        for (auto& ticket : _tickets)
            ticket.expiresAtMs = nowMs() - 1;
        return json(200, QJsonObject{});
    }
    return message(404, QStringLiteral("unknown control"));
}

// Ticket ids are tk_ plus 32 hex characters; with a ticketTtlSeconds of 600 the ticket expires
// 600000 ms after issue.
QString PanelSim::issueTicket(const SimAccount& account, const QString& kind, const QString& deviceId) {
    const QString ticket = QStringLiteral("tk_") + randomHex(16);
    Ticket t;
    t.email = account.email;
    t.kind = kind;
    t.deviceId = deviceId;
    t.expiresAtMs = nowMs() + qint64(account.ticketTtlSeconds) * 1000;
    _tickets.insert(ticket, t);
    return ticket;
}

// A new six-digit, zero-padded code (42 becomes 000042) replaces the previous one, so an older
// code stops working after a resend; the code is printed, not mailed.
void PanelSim::sendCode(Ticket& ticket) {
    ticket.code =
        QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
    ++_codesSent;
    log(QStringLiteral("[sim] e-mail code for %1: %2").arg(ticket.email, ticket.code));
}

// For an email_device account a device becomes known only when verify accepts its e-mailed code,
// never through this path.
PanelSim::Reply PanelSim::signedIn(SimAccount& account, const QString& deviceId, bool) {
    const QString token = QStringLiteral("Bearer sim_") + randomHex(20);
    _authTokens.insert(token, account.email);
    if (!deviceId.isEmpty() && account.mode != QStringLiteral("email_device"))
        account.knownDevices.insert(deviceId);
    return json(200,
                QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("auth_data"), token}}}});
}

// issueTicket copies the Ticket into the map, so the code and the resend time are set on the
// stored entry found again by id.
PanelSim::Reply PanelSim::emailChallenge(SimAccount& account, const QString& deviceId) {
    const QString ticket = issueTicket(account, QStringLiteral("email"), deviceId);
    Ticket& t = _tickets[ticket];
    sendCode(t);
    t.nextResendAtMs = nowMs() + qint64(account.resendAfter) * 1000;
    return json(200, QJsonObject{{QStringLiteral("data"),
                                  QJsonObject{{QStringLiteral("device_verify"), QStringLiteral("email")},
                                              {QStringLiteral("ticket"), ticket},
                                              {QStringLiteral("email"), maskEmail(account.email)},
                                              {QStringLiteral("resend_after"), account.resendAfter}}}});
}

// Checks run in this order: device id format (422), credentials (400, the same text for an unknown
// e-mail and a wrong password), suspension (403). The mode then picks a setup ticket, a two-factor
// ticket, an e-mail challenge for an unknown device, or direct sign-in.
PanelSim::Reply PanelSim::login(const QJsonObject& body, bool chinese) {
    const QString deviceId = body.value(QStringLiteral("device_id")).toString();
    // Exactly 64 lowercase hex digits; uppercase digits fail.
    if (!QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(deviceId).hasMatch())
        return json(
            422, QJsonObject{{QStringLiteral("errors"),
                              QJsonObject{{QStringLiteral("device_id"),
                                           QJsonArray{QStringLiteral("device_id must be 64 hex digits")}}}}});
    SimAccount* a = account(body.value(QStringLiteral("email")).toString());
    if (!a || a->password != body.value(QStringLiteral("password")).toString())
        return message(400, text(chinese, "邮箱或密码错误", "incorrect e-mail or password"));
    const QString& mode = a->mode;
    if (mode == QStringLiteral("suspended"))
        return message(403, text(chinese, "该账户已停止使用", "this account has been suspended"));
    if (mode == QStringLiteral("two_factor_setup"))
        return json(200, QJsonObject{{QStringLiteral("data"),
                                      QJsonObject{{QStringLiteral("two_factor"), QStringLiteral("setup")},
                                                  {QStringLiteral("ticket"),
                                                   issueTicket(*a, QStringLiteral("setup"), deviceId)}}}});
    if (mode == QStringLiteral("two_factor") || mode == QStringLiteral("two_factor_email"))
        return json(200,
                    QJsonObject{{QStringLiteral("data"),
                                 QJsonObject{{QStringLiteral("two_factor"), QStringLiteral("verify")},
                                             {QStringLiteral("ticket"),
                                              issueTicket(*a, QStringLiteral("two_factor"), deviceId)}}}});
    if (mode == QStringLiteral("email_device") && !a->knownDevices.contains(deviceId))
        return emailChallenge(*a, deviceId);
    return signedIn(*a, deviceId, chinese);
}

// kind comes from the endpoint, so a ticket works only at the endpoint of its own kind; unknown,
// dead, expired and wrong-kind tickets all get the same 400.
PanelSim::Reply PanelSim::verify(const QJsonObject& body, const QString& kind, bool chinese) {
    const QString ticketId = body.value(QStringLiteral("ticket")).toString();
    auto it = _tickets.find(ticketId);
    if (it == _tickets.end() || it->kind != kind || it->dead || it->expiresAtMs <= nowMs())
        return message(400, text(chinese, "票据无效或已过期，请重新登录",
                                 "ticket expired or invalid, please sign in again"));
    Ticket& ticket = *it;
    SimAccount* a = account(ticket.email);
    if (!a)
        return message(400, text(chinese, "票据无效或已过期，请重新登录",
                                 "ticket expired or invalid, please sign in again"));
    const QString code = body.value(QStringLiteral("code")).toString().trimmed();
    bool accepted = false;
    // Two-factor tickets accept the account's authenticator code or any unused recovery code;
    // e-mail tickets accept only the code last sent for that ticket.
    if (kind == QStringLiteral("two_factor")) {
        accepted = code == a->totp;
        if (!accepted && a->recoveryCodes.contains(code)) {
            a->recoveryCodes.removeAll(code); // each recovery code works once
            accepted = true;
        }
    } else {
        accepted = !ticket.code.isEmpty() && code == ticket.code;
    }
    if (!accepted) {
        // Wrong codes are counted per ticket; with maxAttempts 5 the fifth wrong code kills the
        // ticket and gets 429, and later tries get the invalid-ticket 400.
        if (++ticket.wrongCodes >= a->maxAttempts) {
            ticket.dead = true;
            return message(
                429, text(chinese, "尝试次数过多，请稍后重新登录", "too many attempts, sign in again later"));
        }
        return message(400, text(chinese, "验证码错误", "incorrect code"));
    }
    ticket.dead = true; // a ticket is used up by its first accepted code
    const QString deviceId = ticket.deviceId;
    // An accepted e-mail code marks the device as known, so the next login from it skips the
    // challenge.
    if (kind == QStringLiteral("email")) {
        a->knownDevices.insert(deviceId);
        return signedIn(*a, deviceId, chinese);
    }
    // two_factor_email accounts need both steps: after the authenticator code, an unknown device
    // still gets an e-mail challenge on a new ticket.
    if (a->mode == QStringLiteral("two_factor_email") && !a->knownDevices.contains(deviceId))
        return emailChallenge(*a, deviceId);
    return signedIn(*a, deviceId, chinese);
}

// Only live e-mail tickets can resend; the wait is rounded up to whole seconds, so 1500 ms left
// reports 2 s.
PanelSim::Reply PanelSim::resend(const QJsonObject& body, bool chinese) {
    auto it = _tickets.find(body.value(QStringLiteral("ticket")).toString());
    if (it == _tickets.end() || it->kind != QStringLiteral("email") || it->dead || it->expiresAtMs <= nowMs())
        return message(400, text(chinese, "票据无效或已过期，请重新登录",
                                 "ticket expired or invalid, please sign in again"));
    if (nowMs() < it->nextResendAtMs) {
        const qint64 wait = (it->nextResendAtMs - nowMs() + 999) / 1000;
        return message(429, text(chinese, "请稍后再试", "please wait before asking again") +
                                QStringLiteral(" (%1 s)").arg(wait));
    }
    SimAccount* a = account(it->email);
    // If the account is no longer found, the interval falls back to 60 s.
    const int after = a ? a->resendAfter : 60;
    sendCode(*it);
    it->nextResendAtMs = nowMs() + qint64(after) * 1000;
    return json(200,
                QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("resend_after"), after}}}});
}

// The account's getSubscribe setting can force an HTML 403 or a JSON 500 instead of the normal
// answer.
PanelSim::Reply PanelSim::getSubscribe(const QString& email, const QString& origin) {
    SimAccount* a = account(email);
    if (!a)
        return message(401, QStringLiteral("not signed in or session expired"));
    if (a->getSubscribe == QStringLiteral("html_403"))
        return Reply{
            403,
            QByteArrayLiteral("<html><head><title>403 Forbidden</title></head><body><center><h1>403 "
                              "Forbidden</h1></center><hr><center>edge-proxy</center></body></html>"),
            QByteArrayLiteral("text/html")};
    if (a->getSubscribe == QStringLiteral("error_500"))
        return message(500, QStringLiteral("internal error"));
    // Each account gets one token, created on first use and reused, so the subscribe URL stays the
    // same across calls.
    QString token = _subscriptions.key(a->email);
    if (token.isEmpty()) {
        token = randomHex(16);
        _subscriptions.insert(token, a->email);
    }
    // Traffic numbers become 64-bit integers, and missing ones become 0; a missing plan name falls
    // back to Simulated plan.
    QJsonObject data{
        {QStringLiteral("subscribe_url"), origin + QStringLiteral("/sub/") + token},
        {QStringLiteral("u"), a->plan.value(QStringLiteral("u")).toVariant().toLongLong()},
        {QStringLiteral("d"), a->plan.value(QStringLiteral("d")).toVariant().toLongLong()},
        {QStringLiteral("transfer_enable"),
         a->plan.value(QStringLiteral("transfer_enable")).toVariant().toLongLong()},
        {QStringLiteral("expired_at"), a->plan.value(QStringLiteral("expired_at"))},
        {QStringLiteral("plan"),
         QJsonObject{{QStringLiteral("name"),
                      a->plan.value(QStringLiteral("name")).toString(QStringLiteral("Simulated plan"))}}}};
    // An expiry missing from the plan is sent as an explicit null rather than left out.
    if (data.value(QStringLiteral("expired_at")).isUndefined())
        data.insert(QStringLiteral("expired_at"), QJsonValue::Null);
    return json(200, QJsonObject{{QStringLiteral("data"), data}});
}

// A fixture file replaces the generated profile; if it cannot be opened, the reply is a 200 with
// an empty body.
QString PanelSim::profileFor(const SimAccount& account) const {
    if (!account.fixture.isEmpty()) {
        QFile file(account.fixture);
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
        return QString();
    }
    // A generated Clash profile of N shadowsocks nodes on documentation addresses.
    QString yaml;
    QTextStream out(&yaml);
    out << "mixed-port: 7890\nmode: rule\nproxies:\n";
    QStringList names;
    for (int i = 1; i <= account.nodes; ++i) {
        const QString name = QStringLiteral("Sim %1").arg(i, 2, 10, QLatin1Char('0'));
        names << name;
        out << "  - {name: \"" << name << "\", type: ss, server: 192.0.2." << i % 250 + 1
            << ", port: " << 20000 + i << ", cipher: aes-128-gcm, password: sim-node}\n";
    }
    // Fallback is listed first in Proxy, ahead of every node, and Fallback in turn lists every
    // node.
    out << "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
    out << "      - Fallback\n";
    for (const auto& name : names)
        out << "      - \"" << name << "\"\n";
    out << "  - name: Fallback\n    type: fallback\n    url: http://www.gstatic.com/generate_204\n"
           "    interval: 300\n    proxies:\n";
    for (const auto& name : names)
        out << "      - \"" << name << "\"\n";
    // A single MATCH rule sends all traffic to Proxy.
    out << "rules:\n  - MATCH,Proxy\n";
    return yaml;
}
