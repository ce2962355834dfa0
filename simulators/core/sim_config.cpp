/*
 * Turns a profile's text into a SimConfig and refuses what the core refuses, throwing
 * SimConfigError with the core's wording. parseDocument reads the text as JSON, or else builds a
 * YAML document with libfyaml, with aliases and merge keys resolved, and converts it node by node
 * into nlohmann::json. parseConfig then reads the known keys from that JSON. One set of known
 * names grows first with proxies and then with groups, and group members and rule targets are
 * checked against it, so that reading order matters. The name tables turn profile spellings into
 * the names the core reports.
 */
#include "sim_config.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <libfyaml.h>
#include <map>
#include <memory>
#include <set>

using nlohmann::json;

namespace {

// The scalar is taken with its length rather than as a C string. A node with no scalar text, such
// as a mapping used as a key, gives an empty string.
std::string textOf(fy_node* node) {
    std::size_t length = 0;
    const char* text = fy_node_get_scalar(node, &length);
    return text ? std::string(text, length) : std::string();
}

// A key repeated within one mapping keeps its last value, because each pair assigns into the
// object.
json fromYaml(fy_node* node) {
    if (!node)
        return nullptr;
    switch (fy_node_get_type(node)) {
    case FYNT_MAPPING: {
        json out = json::object();
        void* at = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(node, &at))
            out[textOf(fy_node_pair_key(pair))] = fromYaml(fy_node_pair_value(pair));
        return out;
    }
    case FYNT_SEQUENCE: {
        json out = json::array();
        void* at = nullptr;
        while (fy_node* item = fy_node_sequence_iterate(node, &at))
            out.push_back(fromYaml(item));
        return out;
    }
    case FYNT_SCALAR: {
        const std::string text = textOf(node);
        // A quoted "true" or "8080" therefore stays a string.
        if (fy_node_get_style(node) != FYNS_PLAIN) // quoted or block: always text
            return text;
        if (text == "true" || text == "True" || text == "TRUE")
            return true;
        if (text == "false" || text == "False" || text == "FALSE")
            return false;
        // An empty plain scalar, as in "secret:" with nothing after it, becomes null.
        if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
            return nullptr;
        try {
            size_t used = 0;
            const long long integer = std::stoll(text, &used, 10);
            if (used == text.size())
                return integer;
            const double number = std::stod(text, &used);
            if (used == text.size())
                return number;
        } catch (const std::exception&) {
        }
        return text;
    }
    }
    return nullptr;
}

// Formatted diagnostics are dropped; with error collection switched on below, the messages are
// still kept for loadYaml to read.
void keepOutput(fy_diag*, void*, const char*, size_t) {}

// The first document of a YAML text, its aliases and merge keys resolved, as JSON.
json loadYaml(const QByteArray& text) {
    fy_diag_cfg diagConfig;
    fy_diag_cfg_default(&diagConfig);
    diagConfig.fp = nullptr; // collected below, never printed
    diagConfig.output_fn = keepOutput;
    std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(fy_diag_create(&diagConfig), fy_diag_destroy);
    if (!diag)
        throw SimConfigError("yaml: out of memory");
    fy_diag_set_collect_errors(diag.get(), true);
    fy_parse_cfg config{};
    // RESOLVE_DOCUMENT hands over the document with aliases and merge keys already expanded, so
    // fromYaml never meets them.
    config.flags = fy_parse_cfg_flags(FYPCF_QUIET | FYPCF_RESOLVE_DOCUMENT | FYPCF_JSON_NONE);
    config.diag = diag.get();
    std::unique_ptr<fy_document, void (*)(fy_document*)> document(
        fy_document_build_from_string(&config, text.constData(), std::size_t(text.size())),
        fy_document_destroy);
    // Only the first collected error is reported, as "yaml: line N: " followed by its message. A
    // failure with no error means the text held no document, and the null returned here makes
    // parseConfig fail with "not a mapping".
    if (!document) {
        void* at = nullptr;
        if (const fy_diag_error* error = fy_diag_errors_iterate(diag.get(), &at))
            throw SimConfigError("yaml: line " + std::to_string(error->line) + ": " + error->msg);
        return nullptr; // no document at all: an empty text
    }
    return fromYaml(fy_document_root(document.get()));
}

// Strings come back bare, null comes back empty, and anything else comes back as its JSON text, so
// 9090 reads as "9090" and true reads as "true".
std::string textOf(const json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return std::string();
    return v.dump();
}

// The fallback applies only to a missing key. A key present with a null value gives an empty
// string, so "mode: ~" reads as "" and is refused as an invalid mode.
std::string textAt(const json& object, const char* key, const std::string& fallback = {}) {
    auto it = object.find(key);
    return it == object.end() ? fallback : textOf(*it);
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    const auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Maps upper-cased rule keywords to the type names the core reports. IP-CIDR and IP-CIDR6 both
// report IPCIDR, and a keyword missing here makes its rule invalid.
const std::map<std::string, std::string>& ruleTypeNames() {
    static const std::map<std::string, std::string> names{{"DOMAIN", "Domain"},
                                                          {"DOMAIN-SUFFIX", "DomainSuffix"},
                                                          {"DOMAIN-KEYWORD", "DomainKeyword"},
                                                          {"DOMAIN-REGEX", "DomainRegex"},
                                                          {"GEOSITE", "GeoSite"},
                                                          {"GEOIP", "GeoIP"},
                                                          {"IP-CIDR", "IPCIDR"},
                                                          {"IP-CIDR6", "IPCIDR"},
                                                          {"SRC-IP-CIDR", "SrcIPCIDR"},
                                                          {"IP-ASN", "IPASN"},
                                                          {"DST-PORT", "DstPort"},
                                                          {"SRC-PORT", "SrcPort"},
                                                          {"PROCESS-NAME", "ProcessName"},
                                                          {"PROCESS-PATH", "ProcessPath"},
                                                          {"RULE-SET", "RuleSet"},
                                                          {"NETWORK", "Network"},
                                                          {"MATCH", "Match"},
                                                          {"AND", "AND"},
                                                          {"OR", "OR"},
                                                          {"NOT", "NOT"}};
    return names;
}

} // namespace

// A type missing from the table is reported as written, so a proxy of type "foo" loads with
// typeName "foo".
std::string proxyTypeName(const std::string& type) {
    static const std::map<std::string, std::string> names{{"ss", "Shadowsocks"},
                                                          {"ssr", "ShadowsocksR"},
                                                          {"snell", "Snell"},
                                                          {"socks5", "Socks5"},
                                                          {"http", "Http"},
                                                          {"vmess", "Vmess"},
                                                          {"vless", "Vless"},
                                                          {"trojan", "Trojan"},
                                                          {"hysteria", "Hysteria"},
                                                          {"hysteria2", "Hysteria2"},
                                                          {"wireguard", "WireGuard"},
                                                          {"tuic", "Tuic"},
                                                          {"ssh", "Ssh"},
                                                          {"mieru", "Mieru"},
                                                          {"anytls", "AnyTLS"},
                                                          {"direct", "Direct"},
                                                          {"dns", "Dns"}};
    auto it = names.find(type);
    return it == names.end() ? type : it->second;
}

// An unknown group type gives an empty string, which parseConfig turns into an "unsupported type"
// error.
std::string groupTypeName(const std::string& type) {
    static const std::map<std::string, std::string> names{{"select", "Selector"},
                                                          {"url-test", "URLTest"},
                                                          {"fallback", "Fallback"},
                                                          {"load-balance", "LoadBalance"},
                                                          {"relay", "Relay"}};
    auto it = names.find(type);
    return it == names.end() ? std::string() : it->second;
}

// The JSON parse runs with exceptions off, so a failure yields a discarded value. Any text that is
// not JSON goes to the YAML loader, whose errors become SimConfigError.
json parseDocument(const QByteArray& text) {
    json parsed = json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!parsed.is_discarded())
        return parsed;
    return loadYaml(text);
}

SimConfig parseConfig(const QByteArray& text) {
    const json doc = parseDocument(text);
    if (!doc.is_object())
        throw SimConfigError("unmarshal config: not a mapping");
    SimConfig c;
    // Only an integer counts here. A quoted "7890" leaves mixedPort at 0, which main treats as
    // having no mixed listener.
    if (auto it = doc.find("mixed-port"); it != doc.end() && it->is_number_integer())
        c.mixedPort = it->get<int>();
    c.controller = textAt(doc, "external-controller");
    c.secret = textAt(doc, "secret");
    // Case is ignored, so "Global" becomes "global".
    c.mode = QString::fromStdString(textAt(doc, "mode", "rule")).toLower().toStdString();
    if (c.mode != "rule" && c.mode != "global" && c.mode != "direct")
        throw SimConfigError("invalid mode");
    c.logLevel = textAt(doc, "log-level", "info");
    if (auto it = doc.find("allow-lan"); it != doc.end() && it->is_boolean())
        c.allowLan = it->get<bool>();
    c.bindAddress = textAt(doc, "bind-address", "*");
    // The whole tun mapping is kept as it is. TUN counts as enabled only when enable is a boolean
    // true, not the string "true".
    if (auto it = doc.find("tun"); it != doc.end() && it->is_object()) {
        c.tun = *it;
        auto enable = it->find("enable");
        c.tunEnable = enable != it->end() && enable->is_boolean() && enable->get<bool>();
    }

    // The set starts with the built-in targets, so a proxy named DIRECT fails as "proxy DIRECT is
    // the duplicate name". Group names are added later without this check.
    std::set<std::string> names{"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};
    if (auto it = doc.find("proxies"); it != doc.end() && it->is_array()) {
        for (size_t i = 0; i < it->size(); ++i) {
            const json& entry = (*it)[i];
            // A proxy entry that is not a mapping is an error, whereas a group entry that is not a
            // mapping is skipped below.
            if (!entry.is_object())
                throw SimConfigError("proxy " + std::to_string(i) + ": not a mapping");
            SimProxy p;
            p.name = textAt(entry, "name");
            p.type = textAt(entry, "type");
            if (p.name.empty() || p.type.empty())
                throw SimConfigError("proxy " + std::to_string(i) + ": missing name or type");
            if (names.count(p.name))
                throw SimConfigError("proxy " + p.name + " is the duplicate name");
            p.typeName = proxyTypeName(p.type);
            p.dialerProxy = textAt(entry, "dialer-proxy");
            p.simDelay = textAt(entry, "x-sim-delay");
            names.insert(p.name);
            c.proxies.push_back(std::move(p));
        }
    }
    if (auto it = doc.find("proxy-groups"); it != doc.end() && it->is_array()) {
        for (const json& entry : *it) {
            if (!entry.is_object())
                continue;
            SimGroup g;
            g.name = textAt(entry, "name");
            g.type = textAt(entry, "type", "select");
            g.typeName = groupTypeName(g.type);
            if (g.typeName.empty())
                throw SimConfigError("proxy group " + g.name + ": unsupported type " + g.type);
            g.testUrl = textAt(entry, "url", "https://www.gstatic.com/generate_204");
            if (auto members = entry.find("proxies"); members != entry.end() && members->is_array())
                for (const json& m : *members)
                    g.members.push_back(textOf(m));
            names.insert(g.name);
            c.groups.push_back(std::move(g));
        }
    }
    // Members are checked only after every group name has been added, so a group may list a group
    // defined after it.
    for (size_t i = 0; i < c.groups.size(); ++i) {
        for (const auto& member : c.groups[i].members)
            if (!names.count(member))
                throw SimConfigError("proxy group[" + std::to_string(i) + "]: " + c.groups[i].name + ": '" +
                                     member + "' not found");
    }
    if (auto it = doc.find("rules"); it != doc.end() && it->is_array()) {
        for (size_t i = 0; i < it->size(); ++i) {
            // Each rule is one comma-separated string. "MATCH,Proxy" needs two parts and
            // "DOMAIN-SUFFIX,example.com,Proxy" needs three; any parts after those are ignored.
            // The keyword is trimmed and upper-cased first, so " domain-suffix" is accepted.
            const std::string line = textOf((*it)[i]);
            const QStringList parts = QString::fromStdString(line).split(QLatin1Char(','));
            SimRule r;
            r.keyword = upper(trim(parts.value(0).toStdString()));
            const auto known = ruleTypeNames().find(r.keyword);
            const bool isMatch = r.keyword == "MATCH";
            if (known == ruleTypeNames().end() || parts.size() < (isMatch ? 2 : 3))
                throw SimConfigError("rules[" + std::to_string(i) + "] [" + line + "] error: format invalid");
            r.typeName = known->second;
            if (isMatch) {
                r.target = trim(parts.value(1).toStdString());
            } else {
                r.payload = trim(parts.value(1).toStdString());
                r.target = trim(parts.value(2).toStdString());
            }
            if (r.keyword == "IP-CIDR" || r.keyword == "IP-CIDR6") {
                const auto subnet = QHostAddress::parseSubnet(QString::fromStdString(r.payload));
                if (subnet.second < 0)
                    throw SimConfigError("rules[" + std::to_string(i) + "] [" + line +
                                         "] error: invalid ip cidr");
                r.network = subnet.first;
                r.prefix = subnet.second;
            }
            // The target is compared exactly, so "direct" in lower case is not found.
            if (!names.count(r.target))
                throw SimConfigError("rules[" + std::to_string(i) + "] [" + line + "] error: proxy [" +
                                     r.target + "] not found");
            c.rules.push_back(std::move(r));
        }
    }
    return c;
}
