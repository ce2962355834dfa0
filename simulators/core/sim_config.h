#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The parts of a Clash-format profile the simulator acts on.
struct SimProxy {
    std::string name;
    std::string type;        // as written in the profile ("ss", "trojan" ...)
    std::string typeName;    // as the core reports it ("Shadowsocks", "Trojan" ...)
    std::string dialerProxy; // "dialer-proxy"
    // "x-sim-delay": milliseconds, "timeout" or "error"; empty = a stable value from the name.
    std::string simDelay;
};

struct SimGroup {
    std::string name;
    std::string type;     // "select", "url-test", "fallback", "load-balance", "relay"
    std::string typeName; // "Selector", "URLTest" ...
    std::vector<std::string> members;
    std::string testUrl;
};

struct SimRule {
    std::string keyword;  // "DOMAIN-SUFFIX"
    std::string typeName; // "DomainSuffix"
    std::string payload;
    std::string target;
    // IP-CIDR rules only.
    QHostAddress network;
    int prefix = -1;
};

struct SimConfig {
    int mixedPort = 0;
    std::string controller;
    std::string secret;
    std::string mode = "rule";
    std::string logLevel = "info";
    bool allowLan = false;
    std::string bindAddress = "*";
    nlohmann::json tun = nlohmann::json::object();
    bool tunEnable = false;
    std::vector<SimProxy> proxies;
    std::vector<SimGroup> groups;
    std::vector<SimRule> rules;
};

// A profile the core would refuse; the message is what the core says.
class SimConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document (JSON, or YAML for anything that is not JSON) as JSON.
nlohmann::json parseDocument(const QByteArray& text);
// The profile model; raises SimConfigError for what the core refuses.
SimConfig parseConfig(const QByteArray& text);

// "Shadowsocks" for "ss", "Selector" for "select" ...
std::string proxyTypeName(const std::string& type);
std::string groupTypeName(const std::string& type);
