#include "state/app_controller.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <stdexcept>

#include "core/core_manager.h"
#include "core/ports.h"
#include "desktop/elevation.h"
#include "desktop/system_proxy.h"
#include "panel/panel_api.h"
#include "platform/clock.h"
#include "platform/private_files.h"
#include "platform/process_runner.h"
#include "platform/secure_store.h"
#include "profile/dns_suffixes.h"
#include "state/test_core.h"
#include "stats/connections_feed.h"
#include "stats/traffic_stats.h"

AppControllerDeps AppControllerDeps::production() {
    AppControllerDeps deps;
    deps.processRunner = ProcessRunner::system();
    deps.secureStore = SecureStore::system();
    deps.clock = &Clock::system();
    deps.locateDataDir = [] {
        // On Windows: the roaming application-data folder + company + product.
        const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Private to the user: it holds the controller secret, node passwords and the subscription.
        if (!makePrivateDirectory(path))
            return QString();
        return QDir::toNativeSeparators(path);
    };
    return deps;
}

AppController::AppController(AppControllerDeps deps, QObject* parent)
    : QObject(parent)
    , _deps(std::move(deps))
    , _stats(_deps.clock ? _deps.clock : &Clock::system(), _deps.statsTick, _deps.lifecycle) {
    if (!_deps.clock)
        _deps.clock = &Clock::system();
    if (!_deps.processRunner)
        _deps.processRunner = ProcessRunner::system();
    if (!_deps.systemProxy)
        _deps.systemProxy = SystemProxy::forPlatform(_deps.processRunner);
    AccountSession::Hooks accountHooks;
    accountHooks.settings = [this]() -> const Settings& { return _settings; };
    accountHooks.saveZone = [this](QString host, qint64 at) {
        _settings.apiZoneHost = std::move(host);
        _settings.apiZoneAt = at;
        return _saveSettings();
    };
    accountHooks.signedIn = [this] {
        // This account's rules, landing nodes and choices, not those of whoever signed in before.
        _loadAccountData();
        // The root view switches from the sign-in screen to the shell on this notification.
        notifyListeners();
        ensureProfile(); // not awaited
    };
    _account = new AccountSession(std::move(accountHooks), *_deps.clock, this);
    _logonStart = new LogonAutoStart(_deps.autoStart, _deps.processRunner, this);
    _testCore = new TestCore([this]() -> CoreManager& { return _core(); }, _deps.testCoreIdle, this);
    _connection = new ConnectionLifecycle(_connectionHooks(), _connectionMachine(), *_testCore, this);
    DelayTester::Hooks delayHooks;
    delayHooks.clientForTest = [this] { return _clientForTest(); };
    // The running core's: the connection's, else the test core's.
    delayHooks.clientInUse = [this] { return api() ? api() : testApi(); };
    delayHooks.mainGroup = [this] { return _mainGroup; };
    delayHooks.groupMembers = [this](const QString& group) { return groupMembers(group); };
    delayHooks.readingsChanged = [this] { notifyListeners(ControllerChange::lists); };
    delayHooks.progressChanged = [this] { emit delayProgressChanged(); };
    _delayTester = new DelayTester(std::move(delayHooks), *_testCore, _deps.delayAnnounceInterval, this);
    // The panel client keeps the session and the device identity in this controller's store.
    PanelApi::setSecureStore(_deps.secureStore);
}

AppController::~AppController() = default;

ConnectionLifecycle::Hooks AppController::_connectionHooks() {
    ConnectionLifecycle::Hooks hooks;
    hooks.settings = [this]() -> const Settings& { return _settings; };
    hooks.session = [this]() -> const std::optional<Session>& { return session(); };
    hooks.dataDir = [this] { return _dataDir; };
    hooks.subscription = [this](Session current, std::function<void()> stillWanted) {
        return _subscriptionForConnect(std::move(current), std::move(stillWanted));
    };
    hooks.build = [this](ConnectionLifecycle::Subscription subscription, int mixedPort, ProxyMode mode,
                         bool tun, ProfileBuildOptions options, QString runtimePath,
                         std::function<void()> stillWanted) {
        return _buildForConnect(std::move(subscription), mixedPort, mode, tun, std::move(options),
                                std::move(runtimePath), std::move(stillWanted));
    };
    hooks.applyChoices = [this](std::function<void()> stillWanted) {
        return _applyChoices(std::move(stillWanted));
    };
    hooks.changed = [this] { notifyListeners(); };
    hooks.stateChanged = [this] {
        notifyListeners();
        _syncStats();
    };
    return hooks;
}

ConnectionLifecycle::Machine AppController::_connectionMachine() {
    ConnectionLifecycle::Machine machine;
    machine.core = [this]() -> CoreManager& { return _core(); };
    machine.systemProxy = _deps.systemProxy;
    machine.isElevated = _deps.isElevated ? _deps.isElevated : [] { return Elevation::isElevated(); };
    machine.pickControllerPort =
        _deps.pickControllerPort ? _deps.pickControllerPort : [] { return Ports::pickControllerPort(); };
    machine.detectDnsSuffixes = _deps.detectDnsSuffixes;
    if (!machine.detectDnsSuffixes)
        machine.detectDnsSuffixes = [runner = _deps.processRunner] {
            return LanBypass::detectDnsSuffixes(runner);
        };
    return machine;
}

AppController& AppController::instance() {
    static AppController* controller = new AppController(AppControllerDeps::production());
    return *controller;
}

void AppController::notifyListeners(ControllerChanges what) {
    emit changed();
    emit partsChanged(what);
    if (what & ControllerChange::connection)
        emit connectionChanged();
    if (what & ControllerChange::settings)
        emit settingsChanged();
    if (what & ControllerChange::lists)
        emit listsChanged();
    if (what & ControllerChange::account)
        emit accountChanged();
    if (what & ControllerChange::rules)
        emit rulesChanged();
}

void AppController::_setDataDir(const QString& path) {
    if (!_dataDir.isEmpty())
        throw std::logic_error("the data directory is set once only");
    _dataDir = path;
}

QCoro::Task<void> AppController::init() {
    QPointer<AppController> self(this);
    // 1. The data directory.
    const QString dir = _deps.locateDataDir ? _deps.locateDataDir() : QString();
    if (dir.isEmpty())
        throw std::runtime_error("no application data directory");
    _setDataDir(dir);

    // 2. Settings, then the panel client's request language.
    co_await _loadSettings();
    _syncPanelLanguage();

    // 3. The statistics store, pruning old day files in the background.
    _createStatsStore();

    // 4. The stored hotkey registered again (a refusal keeps the setting).
    co_await _registerStoredHotkey();
    if (!self)
        co_return;

    // 5. The panel API base.
    co_await _account->selectApiBase();
    if (!self)
        co_return;

    // 6. The stored session; any failure leaves none.
    co_await _account->restore();
    if (!self)
        co_return;

    // 7. That account's custom rules, landing nodes and node choices.
    _loadAccountData();

    // 8. Node and group lists from the cached profile, before any connection.
    _loadNodesFromCache();

    // 9. With a session: plan and subscription URL refreshed, device trusted; a rejected session is
    //    erased.
    co_await _account->check();
    if (!self)
        co_return;

    // 10. autoStart from the logon task.
    co_await _logonStart->read();
    if (!self)
        co_return;

    // 11. Unexpected exits of the core.
    _connection->watchCoreExits();

    // 12. A core or system proxy left behind by a crash.
    try {
        co_await _connection->selfHeal();
    } catch (...) {
    }
    if (!self)
        co_return;
    // 13. logon task brought up to date when autostart is on.
    co_await _logonStart->repair();
    if (!self)
        co_return;

    // 14. Ready.
    _ready = true;
    notifyListeners();

    // 15. A missing or stale cached profile is fetched in the background, and kept fresh while the
    // client runs.
    ensureProfile(true);
    _startProfileCheck();
}
