/*
 * Holds the simulated core's profile and runtime state and answers the routing and delay questions
 * that the proxy port and the API ask. apply installs a profile and rebuilds the group list,
 * adding a GLOBAL selector when the profile has none. current, chainFor and route then resolve a
 * host or a name through the rules and group selections to a chain that ends at a built-in or a
 * proxy. delayOf predicts a delay test from that chain's leaf, and recordDelay keeps the last ten
 * results per name. Connections live in one vector looked up by id, with byte counters per
 * connection and in total.
 */
#include "sim_state.h"

#include <QUuid>
#include <algorithm>
#include <set>

#include "sim_log.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// FNV-1a: stable across runs (unlike Qt's seeded hashes), so a node's simulated delay never changes.
quint32 stableHash(const std::string& text) {
    // Each byte is XORed in and then multiplied by the FNV prime, wrapping modulo 2^32, so the
    // same text always gives the same value with no per-process seed.
    quint32 h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The cast through unsigned char keeps std::tolower away from negative char values; only ASCII
// letters change.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The size check runs first so the compare offset can never underflow.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string rfc3339Now() {
    return SimLog::timeStamp().toStdString();
}

bool SimState::isBuiltin(const std::string& name) {
    return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP" || name == "PASS" ||
           name == "COMPATIBLE";
}

// _groups is rebuilt before the selection cleanup below because group() looks names up in the new
// list.
void SimState::apply(SimConfig config) {
    _config = std::move(config);
    _groups = _config.groups;
    const bool ownGlobal =
        std::any_of(_groups.begin(), _groups.end(), [](const SimGroup& g) { return g.name == "GLOBAL"; });
    // A synthesized GLOBAL lists DIRECT and REJECT, then every proxy, then every profile group, so
    // global mode can reach any of them; a profile that defines its own GLOBAL keeps it untouched.
    if (!ownGlobal) {
        SimGroup global;
        global.name = "GLOBAL";
        global.type = "select";
        global.typeName = "Selector";
        global.members = {"DIRECT", "REJECT"};
        for (const auto& p : _config.proxies)
            global.members.push_back(p.name);
        for (const auto& g : _config.groups)
            global.members.push_back(g.name);
        _groups.push_back(std::move(global));
    }
    // Selections survive a reload when the member is still there.
    for (auto it = _now.begin(); it != _now.end();) {
        // A selection is dropped when its group is gone or no longer lists the chosen member, e.g.
        // Proxy→Sim 03 survives only if the new Proxy still contains Sim 03.
        const SimGroup* g = group(it->first);
        if (!g || std::find(g->members.begin(), g->members.end(), it->second) == g->members.end())
            it = _now.erase(it);
        else
            ++it;
    }
    // Pinned url-test and fallback members never carry over a reload, unlike select choices.
    _fixed.clear();
}

const SimGroup* SimState::group(const std::string& name) const {
    for (const auto& g : _groups)
        if (g.name == name)
            return &g;
    return nullptr;
}

const SimProxy* SimState::proxy(const std::string& name) const {
    for (const auto& p : _config.proxies)
        if (p.name == name)
            return &p;
    return nullptr;
}

bool SimState::exists(const std::string& name) const {
    return isBuiltin(name) || group(name) || proxy(name);
}

// select groups read _now, url-test and fallback read _fixed; any other type, or a group with no
// stored choice, uses its first member, or DIRECT when the group is empty.
std::string SimState::current(const SimGroup& g) const {
    if (g.type == "select") {
        auto it = _now.find(g.name);
        if (it != _now.end())
            return it->second;
    } else if (g.type == "url-test" || g.type == "fallback") {
        auto it = _fixed.find(g.name);
        if (it != _fixed.end())
            return it->second;
    }
    return g.members.empty() ? std::string("DIRECT") : g.members.front();
}

// 404 is only for names that are neither group, proxy nor built-in; a proxy or built-in name gets
// 400 as not a selector. Success writes to _now for select or to _fixed for url-test and fallback,
// and sets status 204.
std::string SimState::select(const std::string& groupName, const std::string& member, int* status) {
    const SimGroup* g = group(groupName);
    if (!g && !exists(groupName)) {
        *status = 404;
        return "Resource not found";
    }
    if (!g || (g->type != "select" && g->type != "url-test" && g->type != "fallback")) {
        *status = 400;
        return "Must be a Selector";
    }
    if (std::find(g->members.begin(), g->members.end(), member) == g->members.end()) {
        *status = 400;
        return "Selector update error: proxy not exist";
    }
    if (g->type == "select")
        _now[g->name] = member;
    else
        _fixed[g->name] = member;
    *status = 204;
    return std::string();
}

// Walks from target through each group's current member, prepending each step, until it reaches a
// non-group or a name already seen, so a loop like A→B→A stops. Example: Proxy on Fallback,
// Fallback on Sim 01 gives [Sim 01, Fallback, Proxy].
std::vector<std::string> SimState::chainFor(const std::string& target) const {
    std::vector<std::string> chain{target};
    std::set<std::string> seen{target};
    std::string at = target;
    while (const SimGroup* g = group(at)) {
        const std::string next = current(*g);
        if (seen.count(next))
            break;
        seen.insert(next);
        chain.insert(chain.begin(), next);
        at = next;
    }
    return chain;
}

// Direct and global modes skip the rules and leave rule and rulePayload empty; rule mode takes the
// first matching rule in profile order.
SimRoute SimState::route(const std::string& hostIn, const QHostAddress& ip) const {
    SimRoute r;
    std::string target;
    if (_config.mode == "direct") {
        target = "DIRECT";
    } else if (_config.mode == "global") {
        target = "GLOBAL";
    } else {
        const std::string host = lower(hostIn);
        for (const auto& rule : _config.rules) {
            bool hit = false;
            // Domain rules compare lowercase text and never match an empty host; DOMAIN-SUFFIX
            // example.com hits a.example.com but not badexample.com because of the added dot. IP
            // rules need a non-null address.
            if (rule.keyword == "DOMAIN")
                hit = !host.empty() && host == lower(rule.payload);
            else if (rule.keyword == "DOMAIN-SUFFIX")
                hit = !host.empty() &&
                      (host == lower(rule.payload) || endsWith(host, "." + lower(rule.payload)));
            else if (rule.keyword == "DOMAIN-KEYWORD")
                hit = !host.empty() && host.find(lower(rule.payload)) != std::string::npos;
            else if (rule.keyword == "IP-CIDR" || rule.keyword == "IP-CIDR6")
                hit = !ip.isNull() && ip.isInSubnet(rule.network, rule.prefix);
            else if (rule.keyword == "MATCH")
                hit = true;
            if (hit) {
                target = rule.target;
                r.rule = rule.typeName;
                r.rulePayload = rule.payload;
                break;
            }
        }
        // No rule matched: the connection goes DIRECT with an empty rule name.
        if (target.empty())
            target = "DIRECT";
    }
    r.chains = chainFor(target);
    // chains always holds at least target, so front() is the resolved leaf; a group currently on
    // REJECT therefore rejects too.
    const std::string& leaf = r.chains.front();
    r.reject = leaf == "REJECT" || leaf == "REJECT-DROP";
    return r;
}

// A rejecting leaf reports an error. Otherwise the leaf proxy's simDelay can force timeout, error
// or a fixed number of milliseconds (negatives clamp to 0); text that stoi cannot parse falls
// through to the hashed value.
SimDelay SimState::delayOf(const std::string& name) const {
    const std::string leaf = chainFor(name).front();
    SimDelay d;
    if (leaf == "REJECT" || leaf == "REJECT-DROP") {
        d.kind = SimDelay::Kind::error;
        return d;
    }
    if (const SimProxy* p = proxy(leaf); p && !p->simDelay.empty()) {
        if (p->simDelay == "timeout") {
            d.kind = SimDelay::Kind::timeout;
            return d;
        }
        if (p->simDelay == "error") {
            d.kind = SimDelay::Kind::error;
            return d;
        }
        try {
            d.ms = std::max(0, std::stoi(p->simDelay));
            return d;
        } catch (const std::exception&) {
        }
    }
    // This gives 30 to 399 ms, fixed for each leaf name.
    d.ms = 30 + static_cast<int>(stableHash(leaf) % 370);
    return d;
}

// Each name's history is a JSON array, trimmed from the front to the newest ten entries.
void SimState::recordDelay(const std::string& name, int ms) {
    json& h = _history[name];
    if (!h.is_array())
        h = json::array();
    h.push_back(json{{"time", rfc3339Now()}, {"delay", ms}});
    while (h.size() > 10)
        h.erase(h.begin());
}

// Assigns a UUID to a name the first time it is asked for and keeps it for the process; _ids is
// mutable so that const JSON builders can call this.
std::string SimState::idOf(const std::string& name) const {
    auto it = _ids.find(name);
    if (it == _ids.end())
        it = _ids.emplace(name, newUuid()).first;
    return it->second;
}

std::string SimState::addConnection(SimConnection connection) {
    if (connection.id.empty())
        connection.id = newUuid();
    const std::string id = connection.id;
    _connections.push_back(std::move(connection));
    return id;
}

// The returned pointer points into the vector, so any later add or remove invalidates it.
SimConnection* SimState::connection(const std::string& id) {
    for (auto& c : _connections)
        if (c.id == id)
            return &c;
    return nullptr;
}

void SimState::removeConnection(const std::string& id) {
    _connections.erase(std::remove_if(_connections.begin(), _connections.end(),
                                      [&id](const SimConnection& c) { return c.id == id; }),
                       _connections.end());
}

// The callback is copied and the record removed before it runs, so the callback sees the entry
// already gone, and a second close of the same id finds nothing.
void SimState::closeConnection(const std::string& id) {
    SimConnection* c = connection(id);
    if (!c)
        return;
    auto close = c->close;
    removeConnection(id);
    if (close)
        close();
}

// Ids are collected first because closeConnection changes _connections while it runs.
void SimState::closeAll() {
    std::vector<std::string> ids;
    for (const auto& c : _connections)
        ids.push_back(c.id);
    for (const auto& id : ids)
        closeConnection(id);
}

// The total grows even for an id that is no longer listed; only a listed connection's own counter
// is updated.
void SimState::countUpload(const std::string& id, qint64 bytes) {
    _uploadTotal += bytes;
    if (SimConnection* c = connection(id))
        c->upload += bytes;
}

void SimState::countDownload(const std::string& id, qint64 bytes) {
    _downloadTotal += bytes;
    if (SimConnection* c = connection(id))
        c->download += bytes;
}
