// Connection lifecycle: connect, disconnect, mode and TUN switches, core exits, desktop self-heal,
// and the settings that shape the next connection (bypass, LAN access, fake-IP range).
#include <QDir>
#include <QFile>
#include <QPointer>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/core_names.h"
#include "core/ports.h"
#include "desktop/elevation.h"
#include "desktop/system_proxy.h"
#include "panel/panel_api.h"
#include "platform/errors.h"
#include "profile/dns_suffixes.h"
#include "profile/fake_ip_range.h"
#include "profile/profile_patcher.h"
#include "state/app_controller.h"
#include "state/profile_lists.h"
#include "state/test_core.h"

namespace {

// A connect that a disconnect or sign-out overtook: it ends quietly.
class ConnectCancelled : public std::exception {};

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KarviException(path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

} // namespace

CoreManager& AppController::_core() const {
    return _deps.coreManager ? *_deps.coreManager : CoreManager::instance();
}

QCoro::Task<int> AppController::_pickControllerPort() {
    if (_deps.pickControllerPort)
        co_return co_await _deps.pickControllerPort();
    co_return co_await Ports::pickControllerPort();
}

SystemProxy& AppController::_systemProxy() const {
    return *_deps.systemProxy;
}

QString AppController::_dataFile(const QString& name) const {
    return QDir(_dataDir).filePath(name);
}

bool AppController::_isElevated() const {
    return _deps.isElevated ? _deps.isElevated() : Elevation::isElevated();
}

void AppController::_setConnection(VpnState value) {
    _state = value;
    notifyListeners();
    _syncStats();
}

QCoro::Task<void> AppController::connect() {
    co_await _connect(true);
}

QCoro::Task<void> AppController::connectWithoutTun() {
    co_await _connect(false);
}

QCoro::Task<void> AppController::reconnect() {
    if (_state != VpnState::connected)
        co_return;
    QPointer<AppController> self(this);
    co_await disconnect();
    // A connect or sign-out that came in meanwhile decides instead.
    if (self && _state == VpnState::disconnected && session())
        co_await connect();
}

QCoro::Task<void> AppController::_connect(bool allowTun) {
    if (!session())
        throw CoreException(strings().signInFirst);
    if (_state == VpnState::connecting || _state == VpnState::stopping)
        co_return;
    QPointer<AppController> self(this);
    const Session current = *session();
    const quint64 attempt = ++_connectAttempt;
    _connectCoreRun = 0;
    // Connecting before anything is awaited: a second connect meanwhile meets the guard above.
    _lastError.reset();
    _lastErrorEndedConnection = false;
    _setConnection(VpnState::connecting);

    std::exception_ptr failure;
    try {
        co_await _connectSteps(current, attempt, allowTun);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    if (attempt != _connectAttempt || _state != VpnState::connecting) {
        // A disconnect, sign-out or exit took over (their teardown ran): the connect ends quietly.
        if (attempt == _connectAttempt)
            co_await _undoOvertakenConnect();
        co_return;
    }
    _lastErrorDetail = describeFailure(failure);
    co_await _teardown();
    if (self)
        _setConnection(VpnState::disconnected);
    std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::_undoOvertakenConnect() {
    QPointer<AppController> self(this);
    // What this attempt switched on after the other's teardown had passed it.
    co_await _systemProxyOff();
    if (self && _core().isRunning(_connectCoreRun)) {
        _api.reset();
        _runningMixedPort.reset();
        co_await _core().stop();
    }
}

QString AppController::_coreExitText(std::optional<CoreExit> exit) const {
    const AppStrings& s = strings();
    QString text = s.coreExitedUnexpectedly;
    if (!exit)
        return text;
#ifdef Q_OS_WIN
    const QString status = QString::number(exit->code);
#else
    // Said in words: which signal ended it, or its exit code.
    const QString status =
        exit->signal != 0
            ? QString(s.coreExitSignal)
                  .replace(QStringLiteral("{signal}"), QString::number(exit->signal))
                  .replace(QStringLiteral("{name}"), CoreManager::signalName(exit->signal))
            : QString(s.coreExitCode).replace(QStringLiteral("{code}"), QString::number(exit->code));
#endif
    return text + QStringLiteral(" (") + status + u')' + exit->hint;
}

QString AppController::_coreNotFoundText() const {
    const QString named = qEnvironmentVariable("KARVI_CORE_PATH");
    if (named.isEmpty())
        return strings().coreNotFound;
    return QString(strings().coreNotFoundAt)
        .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(named));
}

QCoro::Task<void> AppController::_connectSteps(Session current, quint64 attempt, bool allowTun) {
    QPointer<AppController> self(this);
    const AppStrings& s = strings();
    quint64 run = 0; // the connection's core, once started
    // Past every wait: still this attempt, still connecting? (A disconnect, sign-out or exit meanwhile
    // ends it.) Once its core has started, that very core must still run: an exit of it fails the
    // connect.
    const auto stillConnecting = [&] {
        if (!self || _state != VpnState::connecting || attempt != _connectAttempt)
            throw ConnectCancelled();
        if (run != 0 && !_core().isRunning(run)) {
            const QString message = _coreExitText(_core().exitOf(run));
            _lastError = message;
            throw CoreException(message);
        }
    };
    co_await _testCore->stop();
    stillConnecting();
    // The settings the core is built with are read once: a switch flipped meanwhile waits for the
    // next connect.
    const bool useTun = _settings.tun && allowTun;
    const int localPort = _settings.mixedPort;
    const bool lan = _settings.lanBypass;

    const auto corePath = _core().resolveCorePath(_dataDir);
    if (!corePath)
        throw CoreException(_coreNotFoundText());
    if (useTun && !_isElevated())
        throw TunUnavailable(s.tunNeedsAdmin);

    // The cached subscription, or a fresh download when there is none yet.
    QByteArray subscription;
    std::optional<ProfileStamp> downloaded; // the copy this connect wrote
    const QString profilePath = _dataFile(QStringLiteral("profile.yaml"));
    if (QFile::exists(profilePath)) {
        // Several MB for a large subscription: read on the worker, the window stays responsive.
        auto cached = std::make_shared<QByteArray>();
        QCoro::Task<void> reading = _offThread([cached, profilePath] { *cached = readFile(profilePath); });
        co_await std::move(reading);
        stillConnecting();
        subscription = std::move(*cached);
    } else {
        try {
            co_await PanelApi::openSubscribeGate(current.authData);
        } catch (...) {
        }
        stillConnecting();
        subscription = (co_await _downloadProfile(current)).toUtf8();
        stillConnecting();
        QString error;
        if (!_writeProfileCache(subscription, &error))
            throw KarviException(QStringLiteral("profile.yaml: ") + error);
        downloaded = ProfileStamp::of(subscription);
    }

    const BypassPlan plan = co_await _bypassPlan();
    stillConnecting();
    _active = ConnectionSnapshot{useTun, localPort, plan, _settings.allowLan, _settings.fakeIp};

    const int pickedPort = co_await _pickControllerPort();
    stillConnecting();
    _controllerPort = pickedPort;
    co_await _rotateControllerSecret();
    stillConnecting();
    if (!useTun) {
        const bool free = co_await Ports::canBind(localPort);
        stillConnecting();
        if (!free)
            throw CoreException(
                QString(s.portUnavailable).replace(QStringLiteral("{port}"), QString::number(localPort)));
    }

    const ProxyMode modeAtBuild = _settings.mode;
    const QString runtimePath = _dataFile(QStringLiteral("runtime.yaml"));
    const QString landingAtBuild =
        downloaded ? ProfileListsFile::landingKey(_lists.landingNodes()) : QString();
    // A large subscription takes long to build and write: the window stays responsive meanwhile.
    const PatchedProfile built = co_await _buildRuntimeProfile(
        subscription, localPort, proxyModeName(modeAtBuild), useTun, _activeBuildOptions(), runtimePath);
    stillConnecting();
    _nodes = built.nodes;
    _mainGroup = built.mainGroup;
    _proxyGroups = built.groups;
    if (downloaded)
        _saveListsInBackground(ProfileLists{built.mainGroup, built.nodes, built.groups}, *downloaded,
                               landingAtBuild);

    CoreStartFlags flags;
    flags.requireTun = useTun;
    try {
        co_await _core().start(runtimePath, built.controller, *corePath, _dataDir, built.secret, flags);
        // Read before anything else can run: the core this start launched.
        run = _core().currentRun();
        _connectCoreRun = run;
    } catch (const TunStartException& e) {
        QString message = s.tunNotUp;
        const QString details = CoreManager::messagesOf(e.message());
        if (!details.isEmpty())
            message += QStringLiteral("\n\n") + details;
        throw TunUnavailable(message);
    }
    stillConnecting();

    auto client = std::make_shared<ClashApi>(built.controller, built.secret);
    _api = client;
    _runningMixedPort = built.mixedPort;
    if (_settings.mode != modeAtBuild) {
        try {
            co_await client->setMode(proxyModeName(_settings.mode));
        } catch (...) {
        }
        stillConnecting();
    }
    if (_settings.node && _nodes.contains(*_settings.node)) {
        co_await _applyNode(*_settings.node);
        stillConnecting();
    }
    if (_settings.mode == ProxyMode::global) {
        co_await _ensureGlobalOutbound(client);
        stillConnecting();
    }
    co_await _applyGroupSelections();
    stillConnecting();
    co_await refreshGroupNow();
    stillConnecting();

    if (!useTun) {
        co_await _systemProxy().enable(built.mixedPort, plan.proxyOverrides, lan);
        _systemProxySet = true; // set even when cancelled now, so the teardown switches it off
        stillConnecting();
    }
    _setConnection(VpnState::connected);
}

ProfileBuildOptions AppController::_activeBuildOptions() const {
    return _active.buildOptions(_controllerPort, _controllerSecret);
}

QCoro::Task<void> AppController::_teardown() {
    QPointer<AppController> self(this);
    _api.reset();
    _runningMixedPort.reset();
    co_await _systemProxyOff();
    if (self)
        co_await _core().stop();
}

QCoro::Task<void> AppController::_systemProxyOff() {
    if (!_systemProxySet)
        co_return;
    _systemProxySet = false;
    try {
        co_await _systemProxy().disable();
    } catch (...) {
    }
}

QCoro::Task<void> AppController::disconnect() {
    if (_state == VpnState::disconnected) {
        // Disconnecting again repairs what a crash left behind.
        co_await _desktopSelfHeal();
        co_return;
    }
    QPointer<AppController> self(this);
    _setConnection(VpnState::stopping);
    co_await _teardown();
    if (self)
        _setConnection(VpnState::disconnected);
}

QCoro::Task<void> AppController::toggle() {
    if (_state == VpnState::disconnected)
        co_await connect();
    else if (_state == VpnState::connected)
        co_await disconnect();
}

QCoro::Task<void> AppController::setMode(ProxyMode value) {
    QPointer<AppController> self(this);
    Settings next = _settings;
    next.mode = value;
    co_await applySettings(std::move(next));
    if (!self || !_api)
        co_return;
    auto client = _api;
    try {
        co_await client->setMode(proxyModeName(value));
        if (self && value == ProxyMode::global)
            co_await _ensureGlobalOutbound(client);
    } catch (...) {
    }
}

QCoro::Task<bool> AppController::setTunEnabled(bool on) {
    Settings next = _settings;
    next.tun = on;
    co_return co_await applySettings(std::move(next));
}

QCoro::Task<void> AppController::handleExit() {
    QPointer<AppController> self(this);
    // Stopping before anything is awaited: a connect under way sees it and switches nothing on after
    // the teardown below.
    const bool active = _state != VpnState::disconnected;
    if (active)
        _setConnection(VpnState::stopping);
    co_await _testCore->stop();
    if (!self)
        co_return;
    co_await _teardown();
    if (!self)
        co_return;
    if (active)
        _setConnection(VpnState::disconnected);
    // Leaving "connected" detached the store already; otherwise the day is written here, with the
    // core stopped.
    co_await _stats.detach();
}

void AppController::_installCoreExitHandler() {
    QPointer<AppController> self(this);
    _core().onExit = [self](int, QString) {
        if (self)
            self->_onCoreExit(self->_core().lastExit());
    };
}

void AppController::_onCoreExit(CoreExit exit) {
    // An exit while connecting fails that connect (the start, or the connect's next step).
    if (_state != VpnState::connected)
        return;
    const QString message = _coreExitText(std::move(exit));
    _lastError = message;
    _lastErrorDetail = message;
    _lastErrorEndedConnection = true;
    [](QPointer<AppController> self) -> QCoro::Task<void> {
        co_await self->_teardown();
        if (self)
            self->_setConnection(VpnState::disconnected);
    }(QPointer<AppController>(this));
}

void AppController::dismissLastError() {
    _lastError.reset();
    notifyListeners();
}

QCoro::Task<void> AppController::_applyNode(QString name) {
    if (!_api)
        co_return;
    auto client = _api;
    const QString group = _mainGroup;
    try {
        co_await client->selectProxy(group, name);
    } catch (...) {
    }
    co_await _globalFollows(client, name);
}

QCoro::Task<void> AppController::_globalFollows(std::shared_ptr<ClashApi> client, QString name) {
    try {
        co_await client->selectProxy(QString(CoreNames::global), name);
    } catch (...) {
    }
}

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

QCoro::Task<void> AppController::_applyGroupSelections() {
    if (!_api)
        co_return;
    auto client = _api;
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

QCoro::Task<void> AppController::_desktopSelfHeal() {
    if (_state != VpnState::disconnected)
        co_return;
    QPointer<AppController> self(this);
    if (!_dataDir.isEmpty())
        co_await _core().killStale(_dataDir);
    if (!self)
        co_return;
    const int port = _settings.mixedPort;
    try {
        co_await _systemProxy().disableIfPointingTo(port);
        // The port may have been changed after a crash while connected on the default one.
        if (self && port != defaultMixedPort)
            co_await _systemProxy().disableIfPointingTo(defaultMixedPort);
    } catch (...) {
    }
}

QCoro::Task<BypassPlan> AppController::_bypassPlan() {
    QStringList suffixes;
    // (Two statements: GCC 12 miscompiles co_await inside a conditional expression.)
    // The switch and the entries as they were when the detection started.
    const bool lan = _settings.lanBypass;
    const QStringList entries = _settings.bypass;
    if (lan && _deps.detectDnsSuffixes)
        suffixes = co_await _deps.detectDnsSuffixes();
    else if (lan)
        suffixes = co_await LanBypass::detectDnsSuffixes(_deps.processRunner);
    co_return BypassPlan::build(entries, suffixes, lan);
}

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

QCoro::Task<bool> AppController::setFakeIpRange(QString text) {
    QString value;
    if (!text.trimmed().isEmpty()) {
        const auto normalized = FakeIpRange::normalize(text);
        if (!normalized)
            throw FormatException(text);
        value = *normalized == FakeIpRange::defaultRange ? QString() : *normalized;
    }
    FakeIpRange::checkBypass(value, _settings.bypass);
    Settings next = _settings;
    next.fakeIp = value;
    // Only a TUN connection uses the range.
    const bool connected = co_await applySettings(std::move(next));
    co_return connected&& _active.tun;
}
