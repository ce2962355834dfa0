#include "core/clash_api.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <set>

#include "build_config.h"
#include "core/core_log_stream.h"
#include "diag/log_scrub.h"
#include "platform/json_reader.h"

using nlohmann::json;

namespace {

// One path segment. "." and ".." are encoded as well, so they name a proxy instead of moving up the
// path; "%", "?", "#" and "/" are encoded like every reserved character.
QString encodeComponent(const QString& text) {
    if (text == QStringLiteral(".") || text == QStringLiteral(".."))
        return QStringLiteral("%2E").repeated(text.size());
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString fromStd(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const json* member(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString textAt(const json& object, const char* key) {
    const json* v = member(object, key);
    return v ? JsonReader::textOf(*v) : QString();
}

qint64 integerAt(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v || !v->is_number())
        return 0;
    if (v->is_number_integer())
        return v->get<qint64>();
    return static_cast<qint64>(v->get<double>());
}

// "ip:port", the IP alone without a port, "" without an IP.
QString endpoint(const QString& ip, const QString& port) {
    if (ip.isEmpty())
        return QString();
    return port.isEmpty() ? ip : ip + QLatin1Char(':') + port;
}

ConnectionInfo connectionFrom(const json& element) {
    ConnectionInfo c;
    c.id = textAt(element, "id");
    c.download = integerAt(element, "download");
    c.upload = integerAt(element, "upload");
    if (const json* chains = member(element, "chains"); chains && chains->is_array()) {
        c.chains.reserve(static_cast<qsizetype>(chains->size()));
        for (const auto& entry : *chains)
            c.chains.append(JsonReader::textOf(entry));
    }
    c.rule = textAt(element, "rule");
    const QString payload = textAt(element, "rulePayload");
    if (!payload.isEmpty())
        c.rule += QLatin1Char('(') + payload + QLatin1Char(')');
    c.start = textAt(element, "start");

    const json* metadata = member(element, "metadata");
    if (!metadata || !metadata->is_object())
        return c;
    const QString host = textAt(*metadata, "host");
    const QString sniffHost = textAt(*metadata, "sniffHost");
    const QString destinationIp = textAt(*metadata, "destinationIP");
    const QString destinationPort = textAt(*metadata, "destinationPort");
    c.host = !host.isEmpty() ? host : !sniffHost.isEmpty() ? sniffHost : destinationIp;
    c.target = host.isEmpty() ? destinationIp : host;
    if (!destinationPort.isEmpty())
        c.target += QLatin1Char(':') + destinationPort;
    c.network = textAt(*metadata, "network");
    if (const json* process = member(*metadata, "process"); process && !process->is_null())
        c.process = JsonReader::textOf(*process);
    else
        c.process = textAt(*metadata, "processPath");
    c.source = endpoint(textAt(*metadata, "sourceIP"), textAt(*metadata, "sourcePort"));
    c.destination = endpoint(destinationIp, destinationPort);
    return c;
}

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
    const Shared::DelayClient* chosen = &shared->delayClients[0];
    for (const auto& candidate : shared->delayClients)
        if (candidate.inFlight < chosen->inFlight)
            chosen = &candidate;
    ++chosen->inFlight;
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

// A reply body as JSON; too deeply nested counts as unreadable like any other broken body.
json readBody(const QByteArray& body, const json::parser_callback_t& filter = nullptr) {
    auto parsed = JsonReader::parse<json>(body, filter);
    if (!parsed)
        throw ControllerException(QStringLiteral("controller reply is not readable JSON"));
    return std::move(*parsed);
}
} // namespace

json ClashApi::_json(const LocalHttp::Reply& reply) {
    requireSuccess(reply);
    if (reply.body.isEmpty())
        return json::object();
    json parsed = readBody(reply.body);
    return parsed.is_object() ? std::move(parsed) : json::object();
}

void ClashApi::_check(const LocalHttp::Reply& reply) {
    if (reply.status >= 200 && reply.status <= 299)
        return;
    QString detail;
    const json body = JsonReader::parse<json>(reply.body).value_or(json());
    if (const json* message = member(body, "message"); message && !message->is_null())
        detail = QStringLiteral(": ") + LogScrub::text(JsonReader::textOf(*message));
    throw ControllerException(QStringLiteral("controller HTTP ") + QString::number(reply.status) + detail);
}

ConnectionsSnapshot ClashApi::_connectionsFrom(const json& body) {
    ConnectionsSnapshot snapshot;
    snapshot.uploadTotal = integerAt(body, "uploadTotal");
    snapshot.downloadTotal = integerAt(body, "downloadTotal");
    // The core sends null rather than [] when there are no connections.
    if (const json* list = member(body, "connections"); list && list->is_array()) {
        snapshot.connections.reserve(static_cast<qsizetype>(list->size()));
        for (const auto& element : *list)
            if (element.is_object())
                snapshot.connections.append(connectionFrom(element));
    }
    return snapshot;
}

ConnectionsSnapshot ClashApi::parseConnections(const QByteArray& body) {
    // The list is fetched every second and can hold thousands of connections: metadata members the
    // records never read are dropped while parsing instead of being built and thrown away.
    static const std::set<std::string, std::less<>> unused{
        "type",      "sourceGeoIP",  "destinationGeoIP", "sourceIPASN",       "destinationIPASN",
        "inboundIP", "inboundPort",  "inboundName",      "inboundUser",       "dnsMode",
        "uid",       "specialProxy", "specialRules",     "remoteDestination", "dscp"};
    const json::parser_callback_t keep = [](int depth, json::parse_event_t event, json& parsed) {
        // depth 4: members of a connection's "metadata" object
        return !(depth == 4 && event == json::parse_event_t::key &&
                 unused.count(parsed.get_ref<const std::string&>()));
    };
    if (body.isEmpty())
        return {};
    return _connectionsFrom(readBody(body, keep));
}

QCoro::Task<void> ClashApi::ping() {
    auto shared = _shared;
    const auto reply = co_await shared->request("GET", QStringLiteral("/version"));
    if (reply.status != 200)
        throw ControllerException(QStringLiteral("controller not ready (HTTP %1)").arg(reply.status));
}

QCoro::Task<std::optional<int>> ClashApi::proxyDelay(QString name) {
    auto shared = _shared;
    const QString path = QStringLiteral("/proxies/") + encodeComponent(name) + QStringLiteral("/delay?url=") +
                         encodeComponent(shared->delayTestUrl) + QStringLiteral("&timeout=5000");
    const auto reply = co_await _delayRequest(shared, path);
    if (reply.status >= 400)
        co_return std::nullopt;
    const json body = _json(reply);
    const json* delay = member(body, "delay");
    if (!delay || !delay->is_number())
        co_return std::nullopt;
    const double ms = delay->get<double>();
    if (!(ms > 0) || ms > std::numeric_limits<int>::max())
        co_return std::nullopt;
    co_return static_cast<int>(ms);
}

QCoro::Task<QMap<QString, QString>> ClashApi::getAllSelected() {
    auto shared = _shared;
    const LocalHttp::Reply reply = co_await shared->request("GET", QStringLiteral("/proxies"));
    requireSuccess(reply);
    // Every node of the profile is listed with its delay history (tens of MB as a document for a
    // large subscription); only the groups' "now" is wanted, so the rest is dropped while parsing.
    const json::parser_callback_t keep = [](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 3)
            return parsed.get_ref<const std::string&>() == "now";
        if (event == json::parse_event_t::object_end && depth == 2)
            return !parsed.empty(); // a node: nothing of it is left
        return true;
    };
    const json body = reply.body.isEmpty() ? json::object() : readBody(reply.body, keep);
    QMap<QString, QString> out;
    const json* proxies = member(body, "proxies");
    if (!proxies || !proxies->is_object())
        co_return out;
    for (auto it = proxies->begin(); it != proxies->end(); ++it) {
        if (const json* now = member(it.value(), "now"); now && !now->is_null())
            out.insert(fromStd(it.key()), JsonReader::textOf(*now));
    }
    co_return out;
}

QCoro::Task<std::optional<QString>> ClashApi::getSelected() {
    auto shared = _shared;
    const json body = _json(co_await shared->request("GET", QStringLiteral("/proxies/") +
                                                                encodeComponent(QStringLiteral("GLOBAL"))));
    const json* now = member(body, "now");
    if (!now || now->is_null())
        co_return std::nullopt;
    co_return JsonReader::textOf(*now);
}

QCoro::Task<void> ClashApi::selectProxy(QString group, QString name) {
    auto shared = _shared;
    const std::string body = json{{"name", name.toStdString()}}.dump();
    _check(co_await shared->request("PUT", QStringLiteral("/proxies/") + encodeComponent(group),
                                    QByteArray::fromStdString(body)));
}

QCoro::Task<void> ClashApi::setMode(QString mode) {
    auto shared = _shared;
    const std::string body = json{{"mode", mode.toStdString()}}.dump();
    _check(co_await shared->request("PATCH", QStringLiteral("/configs"), QByteArray::fromStdString(body)));
}

QCoro::Task<void> ClashApi::reloadConfig(QString path) {
    auto shared = _shared;
    const std::string body = json{{"path", path.toStdString()}}.dump();
    _check(co_await shared->request("PUT", QStringLiteral("/configs?force=true"),
                                    QByteArray::fromStdString(body)));
}

QCoro::Task<ConnectionsSnapshot> ClashApi::_getConnections(std::shared_ptr<const Shared> shared) {
    const auto reply = co_await shared->request("GET", QStringLiteral("/connections"));
    requireSuccess(reply);
    co_return parseConnections(reply.body);
}

QCoro::Task<ConnectionsSnapshot> ClashApi::getConnections() {
    return _getConnections(_shared);
}

QCoro::Task<bool> ClashApi::_closeConnection(std::shared_ptr<const Shared> shared, QString id) {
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
    const ConnectionsSnapshot snapshot = co_await _getConnections(shared);
    int closed = 0;
    for (const auto& connection : snapshot.connections) {
        if (connection.id.isEmpty())
            continue;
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
    const json body = _json(co_await shared->request("GET", QStringLiteral("/rules")));
    QList<RuleEntry> out;
    const json* rules = member(body, "rules");
    if (!rules || !rules->is_array())
        co_return out;
    for (const auto& rule : *rules)
        if (rule.is_object())
            out.append({textAt(rule, "type"), textAt(rule, "payload"), textAt(rule, "proxy")});
    co_return out;
}

std::unique_ptr<CoreLogStream> ClashApi::logStream(const QString& level) const {
    return std::make_unique<CoreLogStream>(_shared->baseUrl, _shared->headers, level);
}
