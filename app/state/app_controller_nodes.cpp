// Node and group selection, and the client delay tests go through: the connection core's, or a
// short-lived test core while disconnected.
#include <QFile>
#include <QPointer>
#include <utility>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/core_names.h"
#include "platform/errors.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"
#include "state/test_core.h"

// No name means automatic: the fallback name is selected in the core and the stored node is
// cleared. With a core running, its refusal throws before any local state changes. Open
// connections are closed only when a core ran and the main group's selection really changed.
QCoro::Task<void> AppController::selectNode(std::optional<QString> name) {
    QPointer<AppController> self(this);
    const QString target = name.value_or(QString(CoreNames::fallback));
    const QString group = _mainGroup;
    // This is computed before any wait, from what the client last saw the core select.
    const bool changed = _groupNow.value(group) != target;
    const std::shared_ptr<ClashApi> client = api();
    if (client) {
        // The running core decides first: a refusal reaches the caller and nothing changes.
        co_await client->selectProxy(group, target);
        if (!self)
            co_return;
        co_await _globalFollows(client, target);
        if (!self)
            co_return;
    }
    _settings.node = name;
    _groupNow.insert(group, target);
    // Bumping the revision makes any refreshGroupNow already in flight discard its older reading.
    ++_groupNowRevision;
    _settings.groupSelections.insert(group, target);
    notifyListeners(ControllerChange::lists | ControllerChange::settings);
    co_await _saveSettings();
    // Open connections move to the new node at once.
    if (self && client && changed) {
        const QSet<QString> via{group, QString(CoreNames::global)};
        co_await _closeVia(via);
    }
}

// Follows the same pattern as selectNode, but connections are closed before the choice is
// recorded. A close that runs in the main group includes global, which follows it.
QCoro::Task<void> AppController::selectGroupProxy(QString group, QString member) {
    QPointer<AppController> self(this);
    const bool changed = _groupNow.value(group) != member;
    if (api()) {
        auto client = api();
        co_await client->selectProxy(group, member); // a refusal reaches the caller; nothing changes
        if (!self)
            co_return;
        if (changed) {
            QSet<QString> via{group};
            if (group == _mainGroup)
                via.insert(QString(CoreNames::global));
            co_await _closeVia(via);
            if (!self)
                co_return;
        }
    }
    _settings.groupSelections.insert(group, member);
    _groupNow.insert(group, member);
    ++_groupNowRevision;
    if (group == _mainGroup) {
        // In the main group, fallback, auto-select and direct clear the stored node; any other
        // member becomes it. With the node cleared, currentNodeName falls back to what the group
        // shows.
        const bool automatic =
            member == CoreNames::fallback || member == CoreNames::autoSelect || member == CoreNames::direct;
        _settings.node = automatic ? std::nullopt : std::optional<QString>(member);
    }
    co_await _saveSettings();
    if (self)
        notifyListeners(ControllerChange::lists | ControllerChange::settings);
}

// Does nothing without a core, and errors from the close are ignored.
QCoro::Task<void> AppController::_closeVia(QSet<QString> names) {
    if (!api())
        co_return;
    auto client = api();
    try {
        co_await client->closeConnectionsVia(names);
    } catch (...) {
    }
}

// Takes a snapshot of the revision first. A live reading is parsed on the worker and dropped if it
// was overtaken. A successful one replaces the map and bumps the revision itself. With no core, or
// after a failed read that was not overtaken, the offline view is used without a bump.
QCoro::Task<void> AppController::refreshGroupNow() {
    QPointer<AppController> self(this);
    const quint64 revision = _groupNowRevision;
    // A choice made, another reading landed or the core changed while this one was under way: what
    // this reading saw is older than what the client holds now.
    const auto overtaken = [this, revision](const std::shared_ptr<ClashApi>& client) {
        return _groupNowRevision != revision || api() != client;
    };
    if (api()) {
        auto client = api();
        try {
            // The reply lists every node: read on the worker, so a large one does not hold the window.
            const LocalHttp::Reply reply = co_await client->getProxies();
            if (!self)
                co_return;
            auto selected = std::make_shared<QMap<QString, QString>>();
            QCoro::Task<void> reading =
                _offThread([reply, selected] { *selected = ClashApi::readAllSelected(reply); });
            co_await std::move(reading);
            if (!self || overtaken(client))
                co_return;
            _groupNow = std::move(*selected);
            ++_groupNowRevision;
            notifyListeners(ControllerChange::lists);
            co_return;
        } catch (...) {
        }
        if (!self || overtaken(client))
            co_return;
    }
    _groupNow = _offlineGroupNow();
    notifyListeners(ControllerChange::lists);
}

// The stored node wins. Otherwise this uses the main group's current member, where only an empty
// name or the fallback name counts as no node.
std::optional<QString> AppController::currentNodeName() const {
    if (_settings.node)
        return _settings.node;
    const QString current = _groupNow.value(_mainGroup);
    if (!current.isEmpty() && current != CoreNames::fallback)
        return current;
    return std::nullopt;
}

// Same order as currentNodeName, but the result is never empty: with nothing known it is the
// fallback name, which becomes the key that gets tested.
QString AppController::_currentDelayKey() const {
    if (_settings.node)
        return *_settings.node;
    const QString current = _groupNow.value(_mainGroup);
    return current.isEmpty() ? QString(CoreNames::fallback) : current;
}

// Keeps each member's first appearance in order and drops later duplicates. For an unknown group
// it returns the whole node list.
QStringList AppController::groupMembers(const QString& group) const {
    for (const GroupInfo& info : _proxyGroups) {
        if (info.name != group)
            continue;
        // A set, not a list search: the main group can hold tens of thousands of nodes.
        QStringList unique;
        QSet<QString> seen;
        seen.reserve(info.members.size());
        for (const QString& member : info.members)
            if (!seen.contains(member)) {
                seen.insert(member);
                unique << member;
            }
        return unique;
    }
    return _nodes;
}

// While a connection runs its core answers the tests; otherwise a test core is started or reused.
QCoro::Task<std::shared_ptr<ClashApi>> AppController::_clientForTest() {
    if (api()) {
        auto connection = api(); // a local: GCC 12 moves from a member named in co_return
        co_return connection;
    }
    co_return co_await _ensureTestApi();
}

// The result is true whenever the delay test returns, and a failure propagates as an exception.
QCoro::Task<bool> AppController::testCurrentNode() {
    co_await testNodeDelay(_currentDelayKey());
    co_return true;
}

// Test cores exist only while disconnected. holdStop comes before the start, and after a failure
// the idle stop is scheduled again before the error is rethrown.
QCoro::Task<std::shared_ptr<ClashApi>> AppController::_ensureTestApi() {
    QPointer<AppController> self(this);
    if (state() != VpnState::disconnected)
        throw KarviException(strings().availableAfterConnecting);
    _testCore->holdStop();
    std::shared_ptr<ClashApi> client;
    std::exception_ptr failure;
    try {
        client = co_await _startOrReuseTestApi();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A test core that is running still gets its idle stop.
        if (self)
            _delayTester->scheduleTestCoreStop();
        std::rethrow_exception(failure);
    }
    co_return client;
}

const std::shared_ptr<ClashApi>& AppController::testApi() const {
    return _testCore->client();
}

// Steps in order: make sure a profile exists, read the cached subscription, create a controller
// secret if there is none, find the core binary, then hand TestCore a request. A profile that
// cannot be read reports the same text as a non-disconnected state.
QCoro::Task<std::shared_ptr<ClashApi>> AppController::_startOrReuseTestApi() {
    QPointer<AppController> self(this);
    // Past every wait: a connect (or the end of the controller) meanwhile takes the core over.
    const auto stillDisconnected = [self] {
        if (!self || self->state() != VpnState::disconnected)
            throw KarviException(self ? self->strings().availableAfterConnecting : QString());
    };
    co_await ensureProfile();
    stillDisconnected();
    const QString profilePath = _dataFile(QStringLiteral("profile.yaml"));
    QFile file(profilePath);
    if (!file.open(QIODevice::ReadOnly))
        throw KarviException(strings().availableAfterConnecting);
    const QByteArray subscription = file.readAll();
    file.close();
    if (controllerSecret().isEmpty())
        co_await _connection->rotateControllerSecret();
    const auto corePath = _core().resolveCorePath(_dataDir);
    if (!corePath)
        throw CoreException(ConnectionLifecycle::coreNotFoundText(strings()));

    TestCore::Request request;
    // Builds with mixed port 0, TUN off and the DNS listener dropped. The secret, rules and
    // landing nodes are read when TestCore calls this, not when the request is made.
    request.build = [this, subscription](int port) {
        ProfileBuildOptions options;
        options.controllerPort = port;
        options.dropDnsListen = true;
        options.secret = controllerSecret();
        return ProfilePatcher::build(subscription, _lists.customRules(), _lists.landingNodes(), 0,
                                     proxyModeName(_settings.mode), false, options);
    };
    request.port = [this] { return controllerPort(); };
    request.pickPort = [this] { return _connection->pickControllerPort(); };
    request.stillWanted = stillDisconnected;
    // A successful test build records its controller port and replaces the node and group lists,
    // just as a connect's build does.
    request.onBuilt = [this](const PatchedProfile& built, int port) {
        _connection->setControllerPort(port);
        _nodes = built.nodes;
        _mainGroup = built.mainGroup;
        _proxyGroups = built.groups;
    };
    request.profilePath = _dataFile(QStringLiteral("runtime-test.yaml"));
    request.corePath = *corePath;
    request.dataDir = _dataDir;
    co_return co_await _testCore->serve(std::move(request));
}
