// Custom rules and landing nodes: editing, saving and pushing them into a running core at once
// (hot reload), and the rule list the rules screen shows.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/core_names.h"
#include "diag/log_scrub.h"
#include "platform/errors.h"
#include "platform/strict_ip.h"
#include "profile/node_tags.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"

namespace {

// The refusal of a payload speaks of what the rule's type expects.
const QString& invalidPayloadText(const AppStrings& strings, const QString& type) {
    if (type == QStringLiteral("IP-CIDR") || type == QStringLiteral("IP-CIDR6"))
        return strings.invalidRulePayload;
    if (type.startsWith(QStringLiteral("DOMAIN")))
        return strings.invalidDomainPayload;
    return strings.invalidPlainPayload;
}

// Marks the bypass rules at the head of a running core's list: the runtime profile puts one DIRECT
// rule per range, then one per domain suffix, before every other rule.
void markLanBypass(QList<RuleEntry>& rules, const BypassPlan& plan) {
    const QStringList payloads = plan.cidrs + plan.domains;
    for (qsizetype i = 0; i < rules.size() && i < payloads.size(); ++i) {
        if (rules[i].payload != payloads[i] || rules[i].proxy != CoreNames::direct)
            return;
        rules[i].lanBypass = true;
    }
}

} // namespace

bool AppController::isValidRulePayload(const QString& type, const QString& payload) {
    // Any blank, also those an input method types (U+3000) or a paste brings (U+00A0).
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    if (payload.isEmpty() || payload.contains(u',') || payload.contains(whiteSpace))
        return false;
    if (type != QStringLiteral("IP-CIDR") && type != QStringLiteral("IP-CIDR6"))
        return true;
    // A range as the core reads it: IPv4 in plain dotted decimal (Qt alone would also take "10.1" or
    // octal "010.0.0.0"), no IPv6 zone, and a prefix.
    const auto network = StrictIp::parseNetwork(payload);
    return network && network->prefix;
}

QCoro::Task<void> AppController::addCustomRule(CustomRule rule) {
    if (!isValidRulePayload(rule.type, rule.payload))
        throw FormatException(invalidPayloadText(strings(), rule.type));
    // A second copy would never match anything the first does not.
    for (const CustomRule& existing : customRules)
        if (existing.line() == rule.line())
            throw FormatException(strings().duplicateCustomRule);
    QPointer<AppController> self(this);
    auto updated = customRules;
    updated.append(rule);
    customRules = updated;
    notifyListeners(ControllerChange::rules);
    co_await _saveCustomRules();
    if (self)
        co_await _hotReloadRules(); // a failure reaches the caller; the rule stays saved
}

QCoro::Task<void> AppController::removeCustomRule(qsizetype index) {
    if (index < 0 || index >= customRules.size())
        co_return;
    QPointer<AppController> self(this);
    auto updated = customRules;
    updated.removeAt(index);
    customRules = updated;
    notifyListeners(ControllerChange::rules);
    co_await _saveCustomRules();
    if (self)
        co_await _hotReloadRules(); // a failure reaches the caller; the rule stays removed
}

QCoro::Task<void> AppController::_hotReloadRules() {
    const QString profilePath = _dataFile(QStringLiteral("profile.yaml"));
    if (!api || !QFile::exists(profilePath))
        co_return;
    QPointer<AppController> self(this);
    auto client = api;
    std::exception_ptr failure;
    bool ended = false;
    try {
        QFile file(profilePath);
        if (!file.open(QIODevice::ReadOnly))
            throw KarviException(profilePath + QStringLiteral(": ") + file.errorString());
        const QString runtimePath = _dataFile(QStringLiteral("runtime.yaml"));
        // Built and written off the event loop: a large subscription takes long.
        co_await _buildRuntimeProfile(QString::fromUtf8(file.readAll()), _active.mixedPort,
                                      proxyModeName(_settings.mode), _active.tun, _activeBuildOptions(),
                                      runtimePath);
        // A connection that ended meanwhile has nothing to reload (a new one is built from these rules).
        ended = !self || api != client;
        if (!ended)
            co_await client->reloadConfig(QDir(runtimePath).absolutePath());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    ++rulesRevision;
    notifyListeners(ControllerChange::rules | ControllerChange::lists);
    if (failure)
        throw CoreException(LogScrub::text(describeFailure(failure)));
    if (ended)
        co_return;

    // The reloaded core starts from the profile's defaults: put the user's choices back.
    try {
        if (_settings.node && nodes.contains(*_settings.node))
            co_await _applyNode(*_settings.node);
        if (self && _settings.mode == ProxyMode::global)
            co_await _ensureGlobalOutbound(client);
        if (self)
            co_await _applyGroupSelections();
        if (self)
            co_await refreshGroupNow();
    } catch (...) {
    }
}

QCoro::Task<QList<RuleEntry>> AppController::loadRules() {
    QPointer<AppController> self(this);
    if (api) {
        auto client = api;
        try {
            auto live = co_await client->getRules();
            if (!live.isEmpty()) {
                if (self)
                    markLanBypass(live, _active.bypass);
                co_return live;
            }
        } catch (...) {
        }
        if (!self)
            co_return QList<RuleEntry>();
    }
    QFile file(_dataFile(QStringLiteral("profile.yaml")));
    if (!file.exists())
        co_return QList<RuleEntry>();
    if (!file.open(QIODevice::ReadOnly))
        throw KarviException(file.fileName() + QStringLiteral(": ") + file.errorString());
    QList<RuleEntry> cached;
    for (const QStringList& parts : ProfilePatcher::parseRules(QString::fromUtf8(file.readAll())))
        cached.append(RuleEntry{parts.value(0), parts.value(1), parts.value(2)});
    co_return cached;
}

QSet<QString> AppController::landingRelayBroken() const {
    QSet<QString> broken;
    if (nodes.isEmpty())
        return broken;
    const QStringList subscription = subscriptionNodes();
    for (const LandingNode& landing : landingNodes)
        if (!landing.relay.isEmpty() && !NodeTags::resolve(landing.relay, subscription))
            broken.insert(landing.name);
    return broken;
}

QCoro::Task<void> AppController::saveLandingNode(LandingNode landing, std::optional<QString> previousName) {
    QPointer<AppController> self(this);
    const QString previous = previousName.value_or(landing.name);

    // Another landing node that already carries the new name gives way.
    QList<LandingNode> updated;
    for (const LandingNode& existing : landingNodes)
        if (existing.name != landing.name || existing.name == previous)
            updated.append(existing);
    qsizetype at = -1;
    for (qsizetype i = 0; i < updated.size(); ++i)
        if (updated[i].name == previous)
            at = i;
    if (at >= 0)
        updated[at] = landing;
    else
        updated.append(landing);
    landingNodes = updated;

    if (previous != landing.name) {
        // Everything that named the node follows the rename.
        if (_settings.node == previous)
            _settings.node = landing.name;
        for (auto it = _settings.groupSelections.begin(); it != _settings.groupSelections.end(); ++it)
            if (it.value() == previous)
                it.value() = landing.name;
        for (auto it = groupNow.begin(); it != groupNow.end(); ++it)
            if (it.value() == previous)
                it.value() = landing.name;
        bool rulesChanged = false;
        auto rules = customRules;
        for (CustomRule& rule : rules) {
            if (rule.target == previous) {
                rule.target = landing.name;
                rulesChanged = true;
            }
        }
        if (rulesChanged) {
            customRules = rules;
            co_await _saveCustomRules();
            if (!self)
                co_return;
        }
        co_await _saveSettings();
        if (!self)
            co_return;
    }

    notifyListeners(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings);
    co_await _saveLandingNodes();
    if (!self)
        co_return;
    _loadNodesFromCache();
    co_await _hotReloadRules(); // a failure reaches the caller; the node stays saved
    if (self)
        notifyListeners(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings);
}

QCoro::Task<void> AppController::removeLandingNode(qsizetype index) {
    if (index < 0 || index >= landingNodes.size())
        co_return;
    QPointer<AppController> self(this);
    auto updated = landingNodes;
    updated.removeAt(index);
    landingNodes = updated;
    notifyListeners(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings);
    co_await _saveLandingNodes();
    if (!self)
        co_return;
    _loadNodesFromCache();
    co_await _hotReloadRules(); // a failure reaches the caller; the node stays removed
    if (self)
        notifyListeners(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings);
}
