#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim_config.h"

// One connection through the proxy port, as /connections reports it.
struct SimConnection {
    std::string id;
    nlohmann::ordered_json metadata;
    qint64 upload = 0;
    qint64 download = 0;
    std::string start;
    std::vector<std::string> chains;
    std::string rule;
    std::string rulePayload;
    std::function<void()> close; // ends both sides
};

// Where a connection goes.
struct SimRoute {
    std::vector<std::string> chains; // leaf first, the rule's target last
    std::string rule;                // "" without a rule (global, direct, no match)
    std::string rulePayload;
    bool reject = false;
};

// The outcome a delay test of a proxy will have.
struct SimDelay {
    enum class Kind { value, timeout, error } kind = Kind::value;
    int ms = 0;
};

// The running core's state: profile, selections, delay history, connections and counters.
class SimState : public QObject {
    Q_OBJECT
public:
    // Applies a profile, keeping selections whose member still exists.
    void apply(SimConfig config);

    const SimConfig& config() const { return _config; }
    SimConfig& mutableConfig() { return _config; }

    const SimGroup* group(const std::string& name) const;
    const SimProxy* proxy(const std::string& name) const;
    bool exists(const std::string& name) const;
    static bool isBuiltin(const std::string& name);

    // The member a group currently uses.
    std::string current(const SimGroup& g) const;
    // Selects a member: "" on success, else the core's message.
    std::string select(const std::string& groupName, const std::string& member, int* status);
    // [leaf, ..., target].
    std::vector<std::string> chainFor(const std::string& target) const;
    SimRoute route(const std::string& host, const QHostAddress& ip) const;

    SimDelay delayOf(const std::string& name) const;
    void recordDelay(const std::string& name, int ms);

    nlohmann::json proxyJson(const std::string& name) const;
    nlohmann::json proxiesJson() const;
    nlohmann::ordered_json configsJson() const;
    nlohmann::ordered_json connectionsJson() const;
    nlohmann::ordered_json rulesJson() const;

    // Connections.
    std::string addConnection(SimConnection connection);
    SimConnection* connection(const std::string& id);
    void removeConnection(const std::string& id);
    void closeConnection(const std::string& id);
    void closeAll();
    void countUpload(const std::string& id, qint64 bytes);
    void countDownload(const std::string& id, qint64 bytes);

    bool tunLive = false;
    int delaysInFlight = 0;
    int delaysMaxInFlight = 0;
    int delaysTotal = 0;
    int connectionsListed = 0; // GET /connections answered
    int mixedPortBound = 0;
    QString homeDir;
    QString configPath;

private:
    std::string idOf(const std::string& name) const;

    SimConfig _config;
    std::vector<SimGroup> _groups; // the profile's groups plus the built-in GLOBAL
    std::map<std::string, std::string> _now;
    std::map<std::string, std::string> _fixed;
    std::map<std::string, nlohmann::json> _history;
    mutable std::map<std::string, std::string> _ids;
    std::vector<SimConnection> _connections;
    qint64 _uploadTotal = 0;
    qint64 _downloadTotal = 0;
};

// A new random UUID (version 4) as text.
std::string newUuid();
// RFC 3339 with nanoseconds and the local offset.
std::string rfc3339Now();
