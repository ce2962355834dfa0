// The controller's side of a connection: the subscription a connect builds from, the runtime profile
// and its lists, the node and group choices applied to a core that has started, the mode and TUN
// switches, the client's exit, and the settings that shape the next connection (bypass, LAN access,
// fake-IP range). The connection's state and steps are ConnectionLifecycle's.
#include <QDir>
#include <QFile>
#include <QPointer>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/core_names.h"
#include "panel/panel_api.h"
#include "platform/errors.h"
#include "profile/fake_ip_range.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"
#include "state/profile_lists.h"

namespace {

// Reads the whole file or throws KarviException carrying the path and Qt's error text. It runs on
// the worker in _subscriptionForConnect, and the exception comes back through the awaited task.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KarviException(path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

} // namespace

// Uses the injected core manager when the dependencies carry one, and otherwise the process-wide
// instance.
CoreManager& AppController::_core() const {
    return _deps.coreManager ? *_deps.coreManager : CoreManager::instance();
}

QString AppController::_dataFile(const QString& name) const {
    return QDir(_dataDir).filePath(name);
}

// A cached profile.yaml wins: it is returned with `downloaded` left unset, so _buildForConnect
// does not save lists for it. Only without a cache does this open the subscribe gate, download,
// write the cache and stamp the bytes. stillWanted is called after every wait so the caller can
// stop the connect there.
QCoro::Task<ConnectionLifecycle::Subscription>
AppController::_subscriptionForConnect(Session current, std::function<void()> stillWanted) {
    ConnectionLifecycle::Subscription subscription;
    const QString profilePath = _dataFile(QStringLiteral("profile.yaml"));
    if (QFile::exists(profilePath)) {
        // Several MB for a large subscription: read on the worker, the window stays responsive.
        auto cached = std::make_shared<QByteArray>();
        // The worker fills a shared buffer captured by value, and the bytes are moved out only
        // after the await.
        QCoro::Task<void> reading = _offThread([cached, profilePath] { *cached = readFile(profilePath); });
        co_await std::move(reading);
        stillWanted();
        subscription.bytes = std::move(*cached);
        co_return subscription;
    }
    try {
        // A failing gate is ignored and the download is tried anyway.
        co_await PanelApi::openSubscribeGate(current.authData);
    } catch (...) {
    }
    stillWanted();
    subscription.bytes = (co_await _downloadProfile(current)).toUtf8();
    stillWanted();
    QString error;
    // If the cache cannot be written, the connect fails with the file name in the message, even
    // though the download itself succeeded.
    if (!_writeProfileCache(subscription.bytes, &error))
        throw KarviException(QStringLiteral("profile.yaml: ") + error);
    // The stamp is set only on this download path, and it is what tells _buildForConnect to save
    // the lists.
    subscription.downloaded = ProfileStamp::of(subscription.bytes);
    co_return subscription;
}

// The landing key is taken before the build's wait. That way the saved lists carry the landing
// nodes the build started from, even if they change during it. Nothing is saved for a cached
// subscription.
QCoro::Task<PatchedProfile> AppController::_buildForConnect(ConnectionLifecycle::Subscription subscription,
                                                            int mixedPort, ProxyMode mode, bool tun,
                                                            ProfileBuildOptions options, QString runtimePath,
                                                            std::function<void()> stillWanted) {
    const QString landingAtBuild =
        subscription.downloaded ? ProfileListsFile::landingKey(_lists.landingNodes()) : QString();
    PatchedProfile built = co_await _buildRuntimeProfile(subscription.bytes, mixedPort, proxyModeName(mode),
                                                         tun, std::move(options), std::move(runtimePath));
    stillWanted();
    // From here the controller's node list, main group and groups are the built profile's, so the
    // choices applied afterwards are checked against this profile.
    _nodes = built.nodes;
    _mainGroup = built.mainGroup;
    _proxyGroups = built.groups;
    if (subscription.downloaded)
        _saveListsInBackground(ProfileLists{built.mainGroup, built.nodes, built.groups},
                               *subscription.downloaded, landingAtBuild);
    co_return built;
}

// The order matters. First the stored node, and only if the new profile still has it. Then the
// global outbound check in global mode, then the other groups' saved picks. Last comes a read-back
// of what the core actually selected.
QCoro::Task<void> AppController::_applyChoices(std::function<void()> stillWanted) {
    if (_settings.node && _nodes.contains(*_settings.node)) {
        co_await _applyNode(*_settings.node);
        stillWanted();
    }
    if (_settings.mode == ProxyMode::global) {
        co_await _ensureGlobalOutbound(api());
        stillWanted();
    }
    co_await _applyGroupSelections();
    stillWanted();
    co_await refreshGroupNow();
    stillWanted();
}

// The setting is applied first and stays even if the running core then refuses the mode. Errors
// from the core are swallowed.
QCoro::Task<void> AppController::setMode(ProxyMode value) {
    QPointer<AppController> self(this);
    Settings next = _settings;
    next.mode = value;
    co_await applySettings(std::move(next));
    // applySettings may have destroyed the controller or left no core running, and then there is
    // no core to tell.
    if (!self || !api())
        co_return;
    // A local copy keeps every later call on the same core, even if api() changes during a wait.
    auto client = api();
    try {
        co_await client->setMode(proxyModeName(value));
        if (self && value == ProxyMode::global)
            co_await _ensureGlobalOutbound(client);
    } catch (...) {
    }
}

// Passes through whatever applySettings reports.
QCoro::Task<bool> AppController::setTunEnabled(bool on) {
    Settings next = _settings;
    next.tun = on;
    co_return co_await applySettings(std::move(next));
}

// If the controller is gone once the exit finishes, the stats store is not touched.
QCoro::Task<void> AppController::handleExit() {
    QPointer<AppController> self(this);
    co_await _connection->exit();
    if (!self)
        co_return;
    // Leaving "connected" detached the store already; otherwise the day is written here, with the
    // core stopped.
    co_await _stats.detach();
}

// Both selections are made even if the first fails. A main-group refusal is swallowed, and the
// global group still follows the node.
QCoro::Task<void> AppController::_applyNode(QString name) {
    if (!api())
        co_return;
    auto client = api();
    const QString group = _mainGroup;
    try {
        co_await client->selectProxy(group, name);
    } catch (...) {
    }
    co_await _globalFollows(client, name);
}

// Points the core's global group at the same node, so switching to global mode keeps it. Errors
// are ignored.
QCoro::Task<void> AppController::_globalFollows(std::shared_ptr<ClashApi> client, QString name) {
    try {
        co_await client->selectProxy(QString(CoreNames::global), name);
    } catch (...) {
    }
}

// The target is the stored node, or the fallback name when none is stored. Only when the core
// reports no selection, or direct or reject, is global switched; any other existing pick is left
// alone.
QCoro::Task<void> AppController::_ensureGlobalOutbound(std::shared_ptr<ClashApi> client) {
    // Global mode must never silently send everything direct or nowhere.
    const QString target = _settings.node.value_or(QString(CoreNames::fallback));
    try {
        const auto selected = co_await client->getSelected();
        if (!selected || *selected == CoreNames::direct || *selected == CoreNames::reject)
            co_await client->selectProxy(QString(CoreNames::global), target);
    } catch (...) {
    }
}

// Copies are taken before the loop because every selectProxy waits, and the members could change
// meanwhile. The main group is skipped since _applyNode sets it, and non-select groups are skipped
// too. A saved pick is sent only while it is still a member; a pick for a node that left the
// subscription is dropped silently.
QCoro::Task<void> AppController::_applyGroupSelections() {
    if (!api())
        co_return;
    auto client = api();
    const QList<GroupInfo> groups = _proxyGroups;
    const QMap<QString, QString> selections = _settings.groupSelections;
    const QString main = _mainGroup;
    for (const GroupInfo& group : groups) {
        if (group.type != QStringLiteral("select") || group.name == main)
            continue;
        const auto it = selections.find(group.name);
        if (it == selections.end() || !group.members.contains(it.value()))
            continue;
        try {
            co_await client->selectProxy(group.name, it.value());
        } catch (...) {
        }
    }
}

// The first invalid line is reported as a FormatException. The entries are checked against the
// current fake-IP range before any setting changes.
QCoro::Task<bool> AppController::setCustomBypass(QString text) {
    const BypassParse parsed = LanBypass::parse(text);
    if (!parsed.invalid.isEmpty())
        throw FormatException(parsed.invalid.first());
    FakeIpRange::checkBypass(_settings.fakeIp, parsed.entries);
    Settings next = _settings;
    next.bypass = parsed.entries;
    co_return co_await applySettings(std::move(next));
}

QCoro::Task<bool> AppController::setLanBypass(bool value) {
    Settings next = _settings;
    next.lanBypass = value;
    co_return co_await applySettings(std::move(next));
}

QCoro::Task<bool> AppController::setAllowLan(bool value) {
    Settings next = _settings;
    next.allowLan = value;
    co_return co_await applySettings(std::move(next));
}

// Blank text clears the range. Text that does not normalize throws with the text as the user
// entered it. The result is true only for a connect that uses TUN.
QCoro::Task<bool> AppController::setFakeIpRange(QString text) {
    QString value;
    if (!text.trimmed().isEmpty()) {
        const auto normalized = FakeIpRange::normalize(text);
        if (!normalized)
            throw FormatException(text);
        // A value that normalizes to the default range is stored as empty, the same as blank
        // input, so an empty setting always means the default.
        value = *normalized == FakeIpRange::defaultRange ? QString() : *normalized;
    }
    FakeIpRange::checkBypass(value, _settings.bypass);
    Settings next = _settings;
    next.fakeIp = value;
    // Only a TUN connection uses the range.
    const bool connected = co_await applySettings(std::move(next));
    co_return connected&& activeTun();
}
