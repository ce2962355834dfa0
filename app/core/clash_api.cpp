/*
 * Talks to the core's REST controller over loopback: each operation builds a percent-encoded path,
 * sends it through the `Shared` transport, and reads the reply with the `ControllerJson` reader or
 * nlohmann::json. Every coroutine first copies `_shared`, so the managers, headers and limits
 * outlive a `ClashApi` dropped while a request is suspended. Delay tests use two managers of their
 * own, picked by fewest requests in flight, while every other call shares one. Write calls raise
 * through `_check`, which adds the controller's scrubbed "message"; read calls raise through
 * `requireSuccess`, which gives the status alone.
 */
#include "core/clash_api.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/connections_reader.h"
#include "core/controller_json.h"
#include "core/core_log_stream.h"
#include "core/core_names.h"
#include "diag/log_scrub.h"
#include "platform/json_reader.h"

using nlohmann::json;

namespace {

// One path segment. "." and ".." are encoded as well, so they name a proxy instead of moving up the
// path; "%", "?", "#" and "/" are encoded like every reserved character.
QString encodeComponent(const QString& text) {
    // `repeated(text.size())` gives one "%2E" per dot: "." becomes "%2E" and ".." becomes
    // "%2E%2E".
    if (text == QStringLiteral(".") || text == QStringLiteral(".."))
        return QStringLiteral("%2E").repeated(text.size());
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

using ControllerJson::is;
using ControllerJson::qtext;

} // namespace

ClashApi::ClashApi(QString controller, QString secret, LocalHttp::Limits limits, QString delayTestUrl) {
    auto shared = std::make_shared<Shared>();
    shared->client = LocalHttp::makeClient();
    for (auto& delayClient : shared->delayClients)
        delayClient.client = LocalHttp::makeClient();
    shared->baseUrl = QStringLiteral("http://") + controller;
    if (!secret.isEmpty())
        shared->headers.append(
            {QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + secret.toUtf8()});
    shared->limits = limits;
    // The response limit is zeroed whatever the caller passed; the other fields of `limits` are
    // kept as given.
    shared->limits.response = std::chrono::milliseconds(0);
    shared->delayTestUrl = std::move(delayTestUrl);
    _shared = std::move(shared);
}

QString ClashApi::defaultDelayTestUrl() {
    return QStringLiteral(KARVI_DELAY_TEST_URL);
}

QCoro::Task<LocalHttp::Reply> ClashApi::Shared::send(std::shared_ptr<QNetworkAccessManager> via,
                                                     QByteArray verb, QString target, QByteArray body) const {
    const QUrl url(baseUrl + target, QUrl::StrictMode);
    const QByteArray encoded = target.toLatin1();
    // A target that `hasDotSegment` flags is sent byte for byte through `sendVerbatim`, with host
    // and port taken from the parsed URL, instead of through the manager `via`.
    if (LocalHttp::hasDotSegment(encoded))
        return LocalHttp::sendVerbatim(url.host(), static_cast<quint16>(url.port()), std::move(verb), encoded,
                                       headers, std::move(body), limits);
    return LocalHttp::send(std::move(via), std::move(verb), url, headers, std::move(body), limits);
}

QCoro::Task<LocalHttp::Reply> ClashApi::Shared::request(QByteArray verb, QString target,
                                                        QByteArray body) const {
    return send(client, std::move(verb), std::move(target), std::move(body));
}

QCoro::Task<LocalHttp::Reply> ClashApi::_delayRequest(std::shared_ptr<const Shared> shared, QString target) {
    // Fewest in flight wins, and a tie keeps the earlier slot: counts {3, 3} pick slot 0, and {4,
    // 3} pick slot 1.
    const Shared::DelayClient* chosen = &shared->delayClients[0];
    for (const auto& candidate : shared->delayClients)
        if (candidate.inFlight < chosen->inFlight)
            chosen = &candidate;
    ++chosen->inFlight;
    // The destructor gives the slot back when the frame ends, whether the send returns or throws.
    // `inFlight` is mutable, so it can change through the const `Shared`.
    struct Release {
        const Shared::DelayClient* slot;
        ~Release() { --slot->inFlight; }
    } release{chosen};
    co_return co_await shared->send(chosen->client, "GET", std::move(target), {});
}

namespace {
void requireSuccess(const LocalHttp::Reply& reply) {
    if (reply.status < 200 || reply.status > 299)
        throw ControllerException(QStringLiteral("controller HTTP ") + QString::number(reply.status));
}

// Each member of a successful reply's top-level object, in order; nothing for an empty body or any
// other JSON value. Raises for a status outside 2xx or a body that is not readable JSON.
template <typename F> void readMembers(const LocalHttp::Reply& reply, F&& onMember) {
    requireSuccess(reply);
    ControllerJson::read(reply.body, [&onMember](ControllerJson::Value& root) { root.members(onMember); });
}

// The "now" member of a group (its current member); none when it is missing or null, or for
// anything but an object.
std::optional<QString> nowOf(ControllerJson::Value& group) {
    std::optional<QString> now;
    group.members([&now](std::string_view key, ControllerJson::Value& value) {
        if (is(key, "now"))
            now = value.isNull() ? std::nullopt : std::optional(qtext(value.text()));
    });
    return now;
}
} // namespace

void ClashApi::_check(const LocalHttp::Reply& reply) {
    if (reply.status >= 200 && reply.status <= 299)
        return;
    QString detail;
    // A body that does not parse becomes a null json, so the exception carries the status alone.
    const json body = JsonReader::parse<json>(reply.body).value_or(json());
    if (body.is_object())
        if (const auto message = body.find("message"); message != body.end() && !message->is_null())
            detail = QStringLiteral(": ") + LogScrub::text(JsonReader::textOf(*message));
    throw ControllerException(QStringLiteral("controller HTTP ") + QString::number(reply.status) + detail);
}

ConnectionsSnapshot ClashApi::parseConnections(const QByteArray& body) {
    return readConnections(body);
}

QCoro::Task<void> ClashApi::ping() {
    // This copy holds `Shared` across the suspension below; the same pattern recurs in every
    // operation.
    auto shared = _shared;
    const auto reply = co_await shared->request("GET", QStringLiteral("/version"));
    // Only 200 counts as ready; any other 2xx still raises.
    if (reply.status != 200)
        throw ControllerException(QStringLiteral("controller not ready (HTTP %1)").arg(reply.status));
}

QCoro::Task<std::optional<int>> ClashApi::proxyDelay(QString name) {
    auto shared = _shared;
    // For example, name "a b" gives "/proxies/a%20b/delay?url=<encoded test URL>&timeout=5000".
    const QString path = QStringLiteral("/proxies/") + encodeComponent(name) + QStringLiteral("/delay?url=") +
                         encodeComponent(shared->delayTestUrl) + QStringLiteral("&timeout=5000");
    const auto reply = co_await _delayRequest(shared, path);
    // A status of 400 or more is a failed test rather than an error, so it returns none without
    // reading the body.
    if (reply.status >= 400)
        co_return std::nullopt;
    std::optional<double> ms;
    readMembers(reply, [&ms](std::string_view key, ControllerJson::Value& value) {
        if (is(key, "delay"))
            ms = value.number();
    });
    // `!(*ms > 0)` also rejects NaN, and readings above INT_MAX are dropped. The cast truncates,
    // so 12.7 gives 12.
    if (!ms || !(*ms > 0) || *ms > std::numeric_limits<int>::max())
        co_return std::nullopt;
    co_return static_cast<int>(*ms);
}

QCoro::Task<QMap<QString, QString>> ClashApi::getAllSelected() {
    const LocalHttp::Reply reply = co_await getProxies();
    co_return readAllSelected(reply);
}

QCoro::Task<LocalHttp::Reply> ClashApi::getProxies() {
    auto shared = _shared;
    co_return co_await shared->request("GET", QStringLiteral("/proxies"));
}

QMap<QString, QString> ClashApi::readAllSelected(const LocalHttp::Reply& reply) {
    // Every node of the profile is listed with its delay history; only the groups' "now" is kept.
    QMap<QString, QString> out;
    readMembers(reply, [&out](std::string_view key, ControllerJson::Value& proxies) {
        if (!is(key, "proxies"))
            return;
        // A repeated "proxies" member replaces the map read so far, so the last one wins.
        out.clear();
        proxies.members([&out](std::string_view name, ControllerJson::Value& proxy) {
            // Any proxy without a current member (a plain node) is skipped.
            if (const std::optional<QString> now = nowOf(proxy))
                out.insert(qtext(name), *now);
            else
                out.remove(qtext(name)); // a name given twice: its later entry counts
        });
    });
    return out;
}

QCoro::Task<std::optional<QString>> ClashApi::getSelected() {
    auto shared = _shared;
    const LocalHttp::Reply reply = co_await shared->request(
        "GET", QStringLiteral("/proxies/") + encodeComponent(QString(CoreNames::global)));
    requireSuccess(reply);
    std::optional<QString> now;
    ControllerJson::read(reply.body, [&now](ControllerJson::Value& root) { now = nowOf(root); });
    co_return now;
}

QCoro::Task<void> ClashApi::selectProxy(QString group, QString name) {
    auto shared = _shared;
    // The body is `{"name":"<name>"}`, built by nlohmann so the name is escaped as JSON.
    const std::string body = json{{"name", name.toStdString()}}.dump();
    _check(co_await shared->request("PUT", QStringLiteral("/proxies/") + encodeComponent(group),
                                    QByteArray::fromStdString(body)));
}

QCoro::Task<void> ClashApi::setMode(QString mode) {
    auto shared = _shared;
    const std::string body = json{{"mode", mode.toStdString()}}.dump();
    // The mode text is passed through as given, with no check here of which values the core takes.
    _check(co_await shared->request("PATCH", QStringLiteral("/configs"), QByteArray::fromStdString(body)));
}

QCoro::Task<void> ClashApi::reloadConfig(QString path) {
    auto shared = _shared;
    const std::string body = json{{"path", path.toStdString()}}.dump();
    // The body is `{"path":"<path>"}`; the query asks the core to reload with "force=true".
    _check(co_await shared->request("PUT", QStringLiteral("/configs?force=true"),
                                    QByteArray::fromStdString(body)));
}

// This is static and takes `shared` by value, so `closeConnectionsVia` can reuse the transport it
// already holds.
QCoro::Task<ConnectionsSnapshot> ClashApi::_getConnections(std::shared_ptr<const Shared> shared) {
    const auto reply = co_await shared->request("GET", QStringLiteral("/connections"));
    requireSuccess(reply);
    co_return parseConnections(reply.body);
}

QCoro::Task<ConnectionsSnapshot> ClashApi::getConnections() {
    return _getConnections(_shared);
}

QCoro::Task<bool> ClashApi::_closeConnection(std::shared_ptr<const Shared> shared, QString id) {
    // The reply's status is never looked at: any completed request returns true, and only an
    // exception from `request` stops it.
    co_await shared->request("DELETE", QStringLiteral("/connections/") + encodeComponent(id));
    co_return true;
}

QCoro::Task<void> ClashApi::closeConnection(QString id) {
    co_await _closeConnection(_shared, std::move(id));
}

QCoro::Task<void> ClashApi::closeAllConnections() {
    auto shared = _shared;
    co_await shared->request("DELETE", QStringLiteral("/connections"));
}

QCoro::Task<int> ClashApi::closeConnectionsVia(QSet<QString> names) {
    auto shared = _shared;
    // The snapshot is read once, then matching connections are closed one after another, each
    // awaited before the next.
    const ConnectionsSnapshot snapshot = co_await _getConnections(shared);
    int closed = 0;
    for (const auto& connection : snapshot.connections) {
        // An empty id would make the path "/connections/", so that record is skipped.
        if (connection.id.isEmpty())
            continue;
        // One matching hop anywhere in the chain is enough, whether it is the exit or the rule's
        // target.
        const bool through = std::any_of(connection.chains.begin(), connection.chains.end(),
                                         [&names](const QString& hop) { return names.contains(hop); });
        if (!through)
            continue;
        try {
            co_await _closeConnection(shared, connection.id);
            ++closed;
        } catch (const ControllerException&) {
            // Not counted; the next connection is still tried.
        }
    }
    co_return closed;
}

QCoro::Task<QList<RuleEntry>> ClashApi::getRules() {
    auto shared = _shared;
    const LocalHttp::Reply reply = co_await shared->request("GET", QStringLiteral("/rules"));
    QList<RuleEntry> out;
    readMembers(reply, [&out](std::string_view key, ControllerJson::Value& rules) {
        if (!is(key, "rules"))
            return;
        // As with "proxies", a repeated "rules" member restarts the list.
        out.clear();
        rules.elements([&out](ControllerJson::Value& element) {
            RuleEntry rule;
            // `members` returns false for an element that is not an object, and that element is
            // dropped. Missing fields stay empty, and `lanBypass` stays false.
            const bool isObject =
                element.members([&rule](std::string_view member, ControllerJson::Value& value) {
                    if (is(member, "type"))
                        rule.type = qtext(value.text());
                    else if (is(member, "payload"))
                        rule.payload = qtext(value.text());
                    else if (is(member, "proxy"))
                        rule.proxy = qtext(value.text());
                });
            if (isObject)
                out.append(std::move(rule));
        });
    });
    co_return out;
}

std::unique_ptr<CoreLogStream> ClashApi::logStream(const QString& level) const {
    // The stream gets the same base URL and authorization header as the requests here, but not
    // `Shared`'s managers.
    return std::make_unique<CoreLogStream>(_shared->baseUrl, _shared->headers, level);
}
