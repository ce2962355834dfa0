// The JSON replies built from the simulator's state, in the core's shapes.
#include <algorithm>

#include "sim_state.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {
// The same ASCII lowering as in the state code, used here for the tun stack name.
std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
} // namespace

// A group gets its type, its members and its group-only keys, and returns before an id is set, so
// groups have no id. Any other name gets an id and a type from the proxy list or the built-in
// names, and an unknown name is reported as Compatible.
json SimState::proxyJson(const std::string& name) const {
    // Keys are sorted, as the core's map-built objects are.
    json p = json::object();
    auto hist = _history.find(name);
    const json history = hist == _history.end() ? json::array() : hist->second;
    // A name never tested counts as alive; otherwise only the newest entry decides, and a delay of
    // 0 or a missing delay means not alive.
    p["alive"] = history.empty() || history.back().value("delay", 0) > 0;
    p["dialer-proxy"] = "";
    p["extra"] = json::object();
    p["history"] = history;
    p["interface"] = "";
    p["mptcp"] = false;
    p["name"] = name;
    p["routing-mark"] = 0;
    p["smux"] = false;
    p["tfo"] = false;
    p["udp"] = true;
    p["uot"] = false;
    p["xudp"] = false;
    if (const SimGroup* g = group(name)) {
        p["type"] = g->typeName;
        p["all"] = g->members;
        p["hidden"] = false;
        p["icon"] = "";
        // load-balance and relay groups report no now key.
        if (g->type != "load-balance" && g->type != "relay")
            p["now"] = current(*g);
        if (g->type == "url-test" || g->type == "fallback" || g->type == "load-balance") {
            p["testUrl"] = g->testUrl;
            p["expectedStatus"] = "*";
        }
        // An unpinned url-test or fallback group reports fixed as an empty string.
        if (g->type == "url-test" || g->type == "fallback") {
            auto it = _fixed.find(name);
            p["fixed"] = it == _fixed.end() ? std::string() : it->second;
        }
        return p;
    }
    p["id"] = idOf(name);
    if (const SimProxy* px = proxy(name)) {
        p["type"] = px->typeName;
        p["dialer-proxy"] = px->dialerProxy;
    } else if (name == "DIRECT") {
        p["type"] = "Direct";
    } else if (name == "REJECT") {
        p["type"] = "Reject";
    } else if (name == "REJECT-DROP") {
        p["type"] = "RejectDrop";
    } else if (name == "PASS") {
        p["type"] = "Pass";
    } else {
        p["type"] = "Compatible";
    }
    return p;
}

// Built-ins, then proxies, then groups are written into one object keyed by name, so a later entry
// with the same name overwrites an earlier one.
json SimState::proxiesJson() const {
    json all = json::object();
    for (const char* builtin : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"})
        all[builtin] = proxyJson(builtin);
    for (const auto& p : _config.proxies)
        all[p.name] = proxyJson(p.name);
    for (const auto& g : _groups)
        all[g.name] = proxyJson(g.name);
    return json{{"proxies", all}};
}

ordered_json SimState::configsJson() const {
    ordered_json tun = ordered_json::object();
    const bool live = tunLive;
    // Yields the profile's tun value for key when present, else the given fallback.
    auto tunValue = [this](const char* key, ordered_json fallback) {
        auto it = _config.tun.find(key);
        return it == _config.tun.end() ? fallback : ordered_json(*it);
    };
    tun["enable"] = live;
    // With no profile value, the device is Meta while tun is live and empty otherwise.
    tun["device"] = live ? tunValue("device", "Meta") : tunValue("device", "");
    std::string stack = lowerCase(tunValue("stack", "gvisor").get<std::string>());
    // The stack name is matched without regard to case: system and mixed map to their capitalized
    // forms, and any other value, or none, reports gVisor.
    tun["stack"] = stack == "system" ? "System" : stack == "mixed" ? "Mixed" : "gVisor";
    tun["dns-hijack"] = tunValue("dns-hijack", ordered_json::array({"0.0.0.0:53"}));
    tun["auto-route"] = tunValue("auto-route", true);
    tun["auto-detect-interface"] = tunValue("auto-detect-interface", true);
    if (live)
        tun["gso-max-size"] = 65536;
    tun["inet4-address"] = ordered_json::array({"198.18.0.1/30"});
    tun["inet6-address"] = ordered_json::array({"fdfe:dcba:9876::1/126"});
    // strict-route appears only when the profile sets it to true, and route-exclude-address only
    // as a non-empty array; otherwise both keys are left out.
    if (auto it = _config.tun.find("strict-route");
        it != _config.tun.end() && it->is_boolean() && it->get<bool>())
        tun["strict-route"] = true;
    if (auto it = _config.tun.find("route-exclude-address");
        it != _config.tun.end() && it->is_array() && !it->empty())
        tun["route-exclude-address"] = *it;
    tun["file-descriptor"] = 0;

    // ordered_json keeps this insertion order in the reply; only the mixed port, tun, allow-lan,
    // bind-address, mode and log-level come from the profile, and the rest are constants.
    ordered_json c = ordered_json::object();
    c["port"] = 0;
    c["socks-port"] = 0;
    c["redir-port"] = 0;
    c["tproxy-port"] = 0;
    c["mixed-port"] = _config.mixedPort;
    c["tun"] = tun;
    c["tuic-server"] = {{"enable", false},
                        {"listen", ""},
                        {"certificate", ""},
                        {"private-key", ""},
                        {"mux-option", {{"brutal", {{"enabled", false}}}}}};
    c["ss-config"] = "";
    c["vmess-config"] = "";
    c["authentication"] = nullptr;
    c["skip-auth-prefixes"] = nullptr;
    c["lan-allowed-ips"] = ordered_json::array({"0.0.0.0/0", "::/0"});
    c["lan-disallowed-ips"] = nullptr;
    c["allow-lan"] = _config.allowLan;
    c["bind-address"] = _config.bindAddress;
    c["inbound-tfo"] = false;
    c["inbound-mptcp"] = false;
    c["mode"] = _config.mode;
    c["unified-delay"] = false;
    c["log-level"] = _config.logLevel;
    c["ipv6"] = true;
    c["interface-name"] = "";
    c["routing-mark"] = 0;
    c["geox-url"] = {
        {"geo-ip", "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat"},
        {"mmdb", "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb"},
        {"asn", "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb"},
        {"geo-site", "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat"}};
    c["geo-auto-update"] = false;
    c["geo-update-interval"] = 24;
    c["geodata-mode"] = false;
    c["geodata-loader"] = "memconservative";
    c["geosite-matcher"] = "succinct";
    c["tcp-concurrent"] = false;
    c["find-process-mode"] = "strict";
    c["sniffing"] = false;
    c["global-client-fingerprint"] = "";
    c["global-ua"] = "clash.meta/v1.19.2";
    c["etag-support"] = true;
    c["keep-alive-idle"] = 0;
    c["keep-alive-interval"] = 0;
    c["disable-keep-alive"] = false;
    return c;
}

// The totals come from the running counters, so they include bytes of connections already removed.
ordered_json SimState::connectionsJson() const {
    ordered_json out = ordered_json::object();
    out["downloadTotal"] = _downloadTotal;
    out["uploadTotal"] = _uploadTotal;
    if (_connections.empty()) {
        out["connections"] = nullptr; // what the core sends when there are none
    } else {
        ordered_json list = ordered_json::array();
        for (const auto& c : _connections) {
            ordered_json e = ordered_json::object();
            e["id"] = c.id;
            e["metadata"] = c.metadata;
            e["upload"] = c.upload;
            e["download"] = c.download;
            e["start"] = c.start;
            e["chains"] = c.chains;
            e["rule"] = c.rule;
            e["rulePayload"] = c.rulePayload;
            list.push_back(std::move(e));
        }
        out["connections"] = std::move(list);
    }
    out["memory"] = 0;
    return out;
}

// Rules are listed in profile order, each with size -1.
ordered_json SimState::rulesJson() const {
    ordered_json rules = ordered_json::array();
    for (const auto& r : _config.rules)
        rules.push_back({{"type", r.typeName}, {"payload", r.payload}, {"proxy", r.target}, {"size", -1}});
    return ordered_json{{"rules", rules}};
}
