// Custom rules and landing nodes: editing, saving and pushing them into a running core at once
// (hot reload), and the rule list the rules screen shows.
#include <QDir>
#include <QFile>
#include <QPointer>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/core_names.h"
#include "diag/log_scrub.h"
#include "platform/errors.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"

namespace {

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

// Every change of the custom rules ends the same way: listeners hear of it, the file is saved, and a
// running core reloads. A failure of the reload reaches the caller; the change stays saved.
QCoro::Task<void> AppController::_customRulesChanged() {
    QPointer<AppController> self(this);
    notifyListeners(ControllerChange::rules);
    co_await _saveCustomRules();
    if (self)
        co_await _hotReloadRules();
}

QCoro::Task<void> AppController::addCustomRule(CustomRule rule) {
    _lists.addRule(rule, strings());
    co_await _customRulesChanged();
}

QCoro::Task<void> AppController::editCustomRule(qsizetype index, CustomRule rule) {
    if (_lists.editRule(index, rule, strings()))
        co_await _customRulesChanged();
}

QCoro::Task<void> AppController::moveCustomRule(qsizetype index, int step) {
    if (_lists.moveRule(index, step))
        co_await _customRulesChanged();
}

QCoro::Task<void> AppController::removeCustomRule(qsizetype index) {
    if (_lists.removeRule(index))
        co_await _customRulesChanged();
}

QCoro::Task<void> AppController::_hotReloadRules() {
    const QString profilePath = _dataFile(QStringLiteral("profile.yaml"));
    if (!api() || !QFile::exists(profilePath))
        co_return;
    QPointer<AppController> self(this);
    auto client = api();
    std::exception_ptr failure;
    bool ended = false;
    try {
        QFile file(profilePath);
        if (!file.open(QIODevice::ReadOnly))
            throw KarviException(profilePath + QStringLiteral(": ") + file.errorString());
        const QString runtimePath = _dataFile(QStringLiteral("runtime.yaml"));
        // Built and written off the event loop: a large subscription takes long.
        co_await _buildRuntimeProfile(file.readAll(), activeConnection().mixedPort,
                                      proxyModeName(_settings.mode), activeConnection().tun,
                                      _connection->activeBuildOptions(), runtimePath);
        // A connection that ended meanwhile has nothing to reload (a new one is built from these rules).
        ended = !self || api() != client;
        if (!ended)
            co_await client->reloadConfig(QDir(runtimePath).absolutePath());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    ++_rulesRevision;
    notifyListeners(ControllerChange::rules | ControllerChange::lists);
    if (failure)
        throw CoreException(LogScrub::text(describeFailure(failure)));
    if (ended)
        co_return;

    // The reloaded core starts from the profile's defaults: put the user's choices back.
    try {
        if (_settings.node && _nodes.contains(*_settings.node))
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
    if (api()) {
        auto client = api();
        try {
            auto live = co_await client->getRules();
            if (!live.isEmpty()) {
                if (self)
                    markLanBypass(live, activeConnection().bypass);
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
    return _lists.relayBroken(_nodes);
}

QCoro::Task<void> AppController::saveLandingNode(LandingNode landing, std::optional<QString> previousName) {
    QPointer<AppController> self(this);
    const QString previous = previousName.value_or(landing.name);
    const bool rulesRetargeted = _lists.saveLanding(landing, previous);

    if (previous != landing.name) {
        // Everything that named the node follows the rename.
        if (_settings.node == previous)
            _settings.node = landing.name;
        for (auto it = _settings.groupSelections.begin(); it != _settings.groupSelections.end(); ++it)
            if (it.value() == previous)
                it.value() = landing.name;
        for (auto it = _groupNow.begin(); it != _groupNow.end(); ++it)
            if (it.value() == previous)
                it.value() = landing.name;
        if (rulesRetargeted) {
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
    if (!_lists.removeLanding(index))
        co_return;
    QPointer<AppController> self(this);
    notifyListeners(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings);
    co_await _saveLandingNodes();
    if (!self)
        co_return;
    _loadNodesFromCache();
    co_await _hotReloadRules(); // a failure reaches the caller; the node stays removed
    if (self)
        notifyListeners(ControllerChange::rules | ControllerChange::lists | ControllerChange::settings);
}
