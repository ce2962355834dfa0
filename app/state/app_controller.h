#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

#include "core/clash_api.h"
#include "core/core_names.h"
#include "desktop/hotkey.h"
#include "diag/diagnostics.h"
#include "panel/login_result.h"
#include "panel/session.h"
#include "profile/custom_rule.h"
#include "profile/group_info.h"
#include "profile/lan_bypass.h"
#include "profile/landing_node.h"
#include "profile/profile_patcher.h"
#include "state/account_lists.h"
#include "state/account_session.h"
#include "state/app_strings.h"
#include "state/connection_lifecycle.h"
#include "state/connection_snapshot.h"
#include "state/delay_tester.h"
#include "state/logon_auto_start.h"
#include "state/settings.h"
#include "state/stats_wiring.h"
#include "update/update_installer.h"

class ClashApi;
class Clock;
class CoreManager;
class SystemProxy;
class ProcessRunner;
class SecureStore;
class AppLifecycle;
class AutoStart;
class ConnectionsFeed;
class TrafficStats;
struct TrafficMonitorSource;
class HotkeyBridge;
class QThreadPool;
struct ProfileLists;
struct ProfileStamp;

// What a notification is about, so that a view refreshes only for what it shows.
enum class ControllerChange : unsigned {
    connection = 1U << 0, // the state, its errors, the running core and the values it runs with
    settings = 1U << 1,   // anything in settings(), the language among them
    lists = 1U << 2,      // nodes, groups, the groups' current members, delay readings
    account = 1U << 3,    // session, plan, readiness, autostart
    rules = 1U << 4,      // custom rules and landing nodes
};
Q_DECLARE_FLAGS(ControllerChanges, ControllerChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(ControllerChanges)
inline constexpr ControllerChanges allControllerChanges =
    ControllerChanges::fromInt(0x1F); // every part above

// What the controller is built from; tests pass their own.
struct AppControllerDeps {
    std::shared_ptr<ProcessRunner> processRunner;
    std::shared_ptr<SecureStore> secureStore;
    Clock* clock = nullptr;
    // Returns the data directory, creating it when missing; empty when there is none.
    std::function<QString()> locateDataDir;
    // The core process manager; empty = CoreManager::instance().
    CoreManager* coreManager = nullptr;
    // The desktop's system proxy; empty = the platform's.
    std::shared_ptr<SystemProxy> systemProxy;
    // Whether TUN may be used (administrator rights); empty = the real check.
    std::function<bool()> isElevated;
    // The network's DNS suffixes for the LAN bypass; empty = the real detection.
    std::function<QCoro::Task<QStringList>()> detectDnsSuffixes;
    // The controller port for a core about to start; empty = the default port when free, else any.
    std::function<QCoro::Task<int>()> pickControllerPort;
    // How long the delay-test core may sit idle before it is stopped.
    std::chrono::milliseconds testCoreIdle{45000};
    // How often at most a run of delay tests tells listeners of its readings and progress: at 18,000
    // nodes one notification per reading would redraw the lists thousands of times.
    std::chrono::milliseconds delayAnnounceInterval{250};
    // Age after which a cached subscription is refreshed at start-up, and again while the client
    // runs disconnected; also the least time between two such refreshes.
    std::chrono::milliseconds profileMaxAge{6 * 60 * 60 * 1000};
    // How often a client left running looks whether its cached subscription has grown old.
    std::chrono::milliseconds profileCheckTick{10 * 60 * 1000};
    // How often the statistics store polls the core while attached.
    std::chrono::milliseconds statsTick{1000};
    // What the main window reports about itself; empty = the application's.
    AppLifecycle* lifecycle = nullptr;
    // Logon autostart; empty = the platform's, starting the running executable.
    std::shared_ptr<AutoStart> autoStart;

    // --- Diagnostics report ---
    // The operating system's family and version text; empty = the running system's.
    std::function<QString()> operatingSystem;
    // The machine's network adapters; empty = the real listing.
    std::function<QCoro::Task<QList<NetIf>>()> networkInterfaces;

    // --- Global hotkey ---
    // The application side of the runner's hotkey channel; empty = HotkeyBridge::instance().
    HotkeyBridge* hotkeyBridge = nullptr;

    // The real machine: QProcess, the wall clock, the platform's application-data folder.
    static AppControllerDeps production();
};

// The central controller: session, connection state, settings, node and group lists, delay
// readings and the handles of the running cores. Observable: every change ends with changed(),
// and with the finer signals of the parts it touched.
class AccountFolder;
class TestCore;

class AppController : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultControllerPort = Settings::controllerPort;
    static constexpr int defaultMixedPort = Settings::defaultMixedPort;

    explicit AppController(AppControllerDeps deps, QObject* parent = nullptr);
    ~AppController() override;

    // The process-wide controller, created on first access from the real machine's services.
    static AppController& instance();

    // Start-up sequence; ends with `ready` set and a notification.
    QCoro::Task<void> init();

    const AppStrings& strings() const { return AppStrings::of(_settings.locale); }
    const QString& dataDir() const { return _dataDir; }
    // Emits changed(), partsChanged(what) and the signal of each part in `what`; every operation
    // that changes what a view shows ends with it. Without `what`, every part may have changed.
    void notifyListeners(ControllerChanges what = allControllerChanges);
    // Calls `refresh` (in `context`) whenever a notification touches one of `parts`.
    template <typename Refresh>
    QMetaObject::Connection whenChanged(ControllerChanges parts, const QObject* context, Refresh refresh) {
        return QObject::connect(this, &AppController::partsChanged, context,
                                [parts, refresh](ControllerChanges what) {
                                    if (what & parts)
                                        refresh();
                                });
    }

    // --- Settings -------------------------------------------------------------------------
    // What the user chose, as saved in "settings.json".
    const Settings& settings() const { return _settings; }
    // The one way a setting changes: `next` replaces the settings, listeners hear of it, the file
    // is saved, and the answer is whether a connection is running, which keeps the values it was
    // made with until the next connect.
    QCoro::Task<bool> applySettings(Settings next);
    QCoro::Task<void> switchLocale();
    // Trimmed text -> port: 7689 for an empty text, none for anything refused.
    static std::optional<int> parseMixedPortInput(const QString& text);
    static bool isValidMixedPort(qint64 port) { return Settings::isValidMixedPort(port); }
    // The refusal of a port that is not a valid mixed port, naming the port the client keeps for itself.
    static QString invalidMixedPortText(const AppStrings& strings);
    // Refuses ports outside 1024-65535 and the controller port; true when a reconnect is needed.
    QCoro::Task<bool> setMixedPort(int port);

    // --- Account and readiness --------------------------------------------------------------
    // The signed-in account and its plan (see AccountSession).
    const std::optional<Session>& session() const { return _account->session(); }
    const std::optional<PlanInfo>& plan() const { return _account->plan(); }
    bool ready() const { return _ready; }
    bool autoStart() const { return _logonStart->enabled(); }

    // --- Connection -------------------------------------------------------------------------
    // The connection's state, core client and errors (see ConnectionLifecycle).
    VpnState state() const { return _connection->state(); }
    const std::shared_ptr<ClashApi>& api() const { return _connection->api(); }
    int controllerPort() const { return _connection->controllerPort(); }
    const QString& controllerSecret() const { return _connection->controllerSecret(); }
    bool systemProxySet() const { return _connection->systemProxySet(); }
    // The values the running connection's core was built with (see ConnectionSnapshot).
    const ConnectionSnapshot& activeConnection() const { return _connection->active(); }
    bool activeTun() const { return activeConnection().tun; }
    int activeMixedPort() const { return activeConnection().mixedPort; }
    const BypassPlan& activeBypass() const { return activeConnection().bypass; }
    bool activeAllowLan() const { return activeConnection().allowLan; }
    const QString& activeFakeIp() const { return activeConnection().fakeIp; }
    // The local proxy port the running connection core listens on: set once the core has started,
    // cleared when it stops. Views show it rather than the setting, which may have changed since.
    std::optional<int> runningMixedPort() const { return _connection->runningMixedPort(); }
    // The local proxy port in use: the running core's, else the configured one.
    int shownMixedPort() const { return runningMixedPort().value_or(_settings.mixedPort); }
    // The configured port while a running core still listens on another one (it applies at the next
    // connect); none otherwise.
    std::optional<int> pendingMixedPort() const {
        const std::optional<int> running = runningMixedPort();
        if (running && *running != _settings.mixedPort)
            return _settings.mixedPort;
        return std::nullopt;
    }
    const std::optional<QString>& lastError() const { return _connection->lastError(); }
    const std::optional<QString>& lastErrorDetail() const { return _connection->lastErrorDetail(); }
    // lastError tells of a connection that was up and ended (the core exited), not of a failed connect.
    bool lastErrorEndedConnection() const { return _connection->lastErrorEndedConnection(); }
    // The user closed the error banner: lastError goes, lastErrorDetail stays for the diagnostics
    // report.
    void dismissLastError() { _connection->dismissLastError(); }

    // --- Profile-derived lists --------------------------------------------------------------
    const QStringList& nodes() const { return _nodes; }
    const QList<GroupInfo>& proxyGroups() const { return _proxyGroups; }
    const QString& mainGroup() const { return _mainGroup; }
    const QMap<QString, QString>& groupNow() const { return _groupNow; }
    const QMap<QString, int>& delays() const { return _delayTester->readings(); }
    // The delay-test core's client while one runs (see TestCore).
    const std::shared_ptr<ClashApi>& testApi() const;

    // The signed-in account's custom rules and landing nodes (see AccountLists).
    const QList<CustomRule>& customRules() const { return _lists.customRules(); }
    const QList<LandingNode>& landingNodes() const { return _lists.landingNodes(); }
    int rulesRevision() const { return _rulesRevision; }
    // The statistics store (a placeholder until start-up opens it on the data directory).
    const std::shared_ptr<TrafficStats>& stats() const { return _stats.store(); }
    // The one poll of the core's connection list that the monitor, the store and the connections
    // page share.
    const std::shared_ptr<ConnectionsFeed>& connectionsFeed() const { return _stats.feed(); }

    // --- Account panel: sign-in, API base, session at start-up ------------------------------
    // A challenge when the panel wants a code, none when signed in. Errors propagate.
    QCoro::Task<std::optional<LoginChallenge>> login(QString email, QString password) {
        return _account->login(std::move(email), std::move(password));
    }
    QCoro::Task<std::optional<LoginChallenge>> verifyLogin(LoginChallenge challenge, QString code) {
        return _account->verify(std::move(challenge), std::move(code));
    }
    static constexpr qint64 apiZoneMaxAgeMs = AccountSession::apiZoneMaxAgeMs;

    // --- Connection lifecycle ---------------------------------------------------------------
    QCoro::Task<void> connect() { return _connection->connect(true); }
    // Connects through the system proxy this once; the TUN setting stays as it is.
    QCoro::Task<void> connectWithoutTun() { return _connection->connect(false); }
    // Disconnects and connects again, so changed settings take effect; nothing unless connected.
    QCoro::Task<void> reconnect() { return _connection->reconnect(); }
    QCoro::Task<void> disconnect() { return _connection->disconnect(); }
    QCoro::Task<void> toggle() { return _connection->toggle(); }
    QCoro::Task<void> setMode(ProxyMode value);
    QCoro::Task<bool> setTunEnabled(bool on);
    QCoro::Task<void> handleExit();

    // --- Traffic statistics -------------------------------------------------------------------
    QCoro::Task<void> setStatsEnabled(bool value);
    // Deletes every day of statistics.
    QCoro::Task<void> clearStats();
    // What the home screen's traffic monitor samples: this controller's core, state and store.
    TrafficMonitorSource trafficMonitorSource();

    // --- Bypass and fake-IP settings ---------------------------------------------------------
    QCoro::Task<bool> setCustomBypass(QString text);
    QCoro::Task<bool> setLanBypass(bool value);
    QCoro::Task<bool> setAllowLan(bool value);
    QCoro::Task<bool> setFakeIpRange(QString text);

    // --- Node selection and delays ------------------------------------------------------------
    QCoro::Task<void> selectNode(std::optional<QString> name);
    QCoro::Task<void> selectGroupProxy(QString group, QString member);
    QCoro::Task<void> refreshGroupNow();
    std::optional<QString> currentNodeName() const;
    QCoro::Task<void> testNodeDelay(QString name) { return _delayTester->testNode(std::move(name)); }
    QCoro::Task<bool> testCurrentNode();
    // The nodes page's run: every member of the main group, or only `names` when given (the nodes a
    // filter shows), eight requests at a time. One such run at a time: a new one cancels the one
    // under way. Ends when every node is measured, when the core in use changes, or at once when
    // cancelled.
    QCoro::Task<void> testDelays(std::optional<QStringList> names = std::nullopt) {
        return _delayTester->testAll(std::move(names));
    }
    // Every member of a group, eight requests at a time. Readings of either kind of run land in
    // `delays` as they come; listeners hear of them at most every `delayAnnounceInterval` and once
    // more when the run ends.
    QCoro::Task<void> testGroupDelays(QString group) { return _delayTester->testGroup(std::move(group)); }
    // How far testDelays's run has come: while it runs and, once it ended, how far it got, until the
    // next run starts or the readings are reset. None before that.
    using DelayProgress = DelayTester::Progress;
    std::optional<DelayProgress> delayProgress() const { return _delayTester->progress(); }
    // testDelays's run sends no further request and ends now; requests already sent may still land
    // their readings. Nothing happens while no such run is under way.
    void cancelDelayTests() { _delayTester->cancel(); }
    std::optional<int> delayOf(const QString& name) const { return _delayTester->delayOf(name); }
    std::optional<int> currentDelay() const { return delayOf(_currentDelayKey()); }
    QStringList groupMembers(const QString& group) const;

    // --- Subscription cache and stored names -------------------------------------------------
    QCoro::Task<void> ensureProfile(bool refreshStale = false);
    QCoro::Task<bool> refreshSubscription();
    QSet<QString> subscriptionNodeNames() const;
    QStringList subscriptionNodes() const;
    QCoro::Task<void> logout();

    // --- Custom rules and landing nodes ------------------------------------------------------
    static bool isValidRulePayload(const QString& type, const QString& payload) {
        return AccountLists::isValidRulePayload(type, payload);
    }
    QCoro::Task<void> addCustomRule(CustomRule rule);
    // Why `rule` cannot be stored (added, or in place of the rule at `replacing`); none when it can.
    std::optional<QString> customRuleRefusal(const CustomRule& rule,
                                             std::optional<qsizetype> replacing = std::nullopt) const {
        return _lists.ruleRefusal(rule, strings(), replacing);
    }
    // The rule at `index` takes the type, payload and target of `rule` and keeps its section and its
    // place; saved and pushed into a running core as an added rule is. A refusal (FormatException)
    // changes nothing; so does an edit that changes nothing.
    QCoro::Task<void> editCustomRule(qsizetype index, CustomRule rule);
    // Moves the rule at `index` one place up (`step` -1) or down (+1) within its section, saved and
    // pushed into a running core; nothing happens when it is already first (last) of its section.
    QCoro::Task<void> moveCustomRule(qsizetype index, int step);
    QCoro::Task<void> removeCustomRule(qsizetype index);
    // The running core's rules, else those of the cached subscription.
    QCoro::Task<QList<RuleEntry>> loadRules();
    QSet<QString> landingRelayBroken() const;
    QCoro::Task<void> saveLandingNode(LandingNode landing,
                                      std::optional<QString> previousName = std::nullopt);
    QCoro::Task<void> removeLandingNode(qsizetype index);

    // --- Per-account data -----------------------------------------------------------------------
    // The folder of the signed-in account's own files (custom rules, landing nodes, node choices):
    // "accounts/<key>" in the data directory; the data directory itself while nobody is signed in.
    QString accountDataDir() const;
    // An account's folder name: a hash of its trimmed, lower-cased e-mail, so that no e-mail
    // appears in a file name.
    static QString accountDataKey(const QString& email);

    // --- Diagnostics report -------------------------------------------------------------------
    // The anonymised plain-text report for support, from the facts as they are now.
    QCoro::Task<QString> diagnosticsReport();
    // The connection state in the UI language.
    QString stateText() const;
    // --- Self-update ---------------------------------------------------------------------------
    // Where the running connection stands, for the route of an installer download.
    UpdateInstaller::Connection updateConnection() const { return _connection->updateConnection(); }
    // --- Logon autostart -------------------------------------------------------------------------
    // Sets the logon start up or removes it (a failure propagates and nothing else changes), then
    // `autoStart` is re-read from the system and listeners are notified.
    QCoro::Task<void> setAutoStart(bool enabled);
    // --- Global hotkey ----------------------------------------------------------------------
    // Registers `value` (none unregisters). A refused combination re-registers the previous one and
    // changes nothing (false); otherwise the value is stored, saved and true returned.
    QCoro::Task<bool> setHotkey(std::optional<Hotkey> value);

signals:
    void changed();
    void partsChanged(ControllerChanges what);
    void connectionChanged();
    void settingsChanged();
    void listsChanged();
    void accountChanged();
    void rulesChanged();
    // The worker thread has finished everything queued on it.
    void workerSettled();
    // Writing settings.json failed (the system's reason); the change holds in memory only.
    void settingsNotSaved(const QString& reason);
    // testDelays's run started, moved on (at most every `delayAnnounceInterval`) or ended.
    void delayProgressChanged();

private:
    // What the accessors above return; only the controller changes it.
    // Set once start-up has run through (see init).
    bool _ready = false;

    // --- Profile-derived lists ---
    QStringList _nodes;
    QList<GroupInfo> _proxyGroups;
    QString _mainGroup{CoreNames::global};
    QMap<QString, QString> _groupNow;
    int _rulesRevision = 0;

protected:
    AppControllerDeps _deps;
    QString _dataDir;

private:
    // Tests reach the start-up steps and the state a connection would set through this one door.
    friend class AppControllerTestAccess;

    Settings _settings;
    StatsWiring _stats;
    AccountLists _lists;

    // --- Start-up steps ------------------------------------------------------------------------
    // Set exactly once, by init(); a second assignment is an internal error.
    void _setDataDir(const QString& path);
    // "settings.json" read into the settings (the defaults when it is missing or unreadable).
    QCoro::Task<void> _loadSettings();
    // The settings written to "settings.json"; a failure is reported by settingsNotSaved().
    QCoro::Task<void> _saveSettings();
    // The panel client's request language from the settings' language.
    void _syncPanelLanguage();
    // Start-up: the store on the data directory's "stats" folder, pruning started in the background.
    void _createStatsStore();
    // The node and group lists of the cached subscription: from "profile-lists.json" when it was
    // made from the subscription as it is now, else from reading the subscription (which then
    // writes that file in the background). A subscription that cannot be read leaves the lists.
    void _loadNodesFromCache();
    // How many times the cached subscription has been read whole for its lists.
    int _cacheParses = 0;
    // Bumped whenever groupNow is written from a choice or a landed reading, so a reading of the
    // core's groups that was asked for earlier cannot overwrite what came after it.
    quint64 _groupNowRevision = 0;
    // The cached subscription kept fresh while the client runs for days: when a stale copy was last
    // sent for (by the clock of the deps), and the check that looks.
    QDateTime _lastStaleRefresh;
    QTimer* _profileCheck = nullptr;
    bool _profileStale() const;
    void _startProfileCheck();
    QCoro::Task<void> _keepProfileFresh();
    // Returns once no work is queued or running (sign-out waits so that no file is written after).
    QCoro::Task<void> _workerIdle();
    int _workerJobs = 0;

    // --- The steps of the operations above -------------------------------------------------------
    // The connection lifecycle's hooks: the cached subscription (downloaded when there is none),
    // the runtime profile built and its lists taken, the node and group choices applied to a core
    // that has just started.
    QCoro::Task<ConnectionLifecycle::Subscription> _subscriptionForConnect(Session current,
                                                                           std::function<void()> stillWanted);
    QCoro::Task<PatchedProfile> _buildForConnect(ConnectionLifecycle::Subscription subscription,
                                                 int mixedPort, ProxyMode mode, bool tun,
                                                 ProfileBuildOptions options, QString runtimePath,
                                                 std::function<void()> stillWanted);
    QCoro::Task<void> _applyChoices(std::function<void()> stillWanted);
    // Builds the runtime profile from `subscription` and the current custom rules and landing nodes
    // and writes it to `runtimePath`, on the worker thread; the result comes without its text. A
    // build error is thrown as the build throws it, a failed write as "<file name>: <reason>".
    QCoro::Task<PatchedProfile> _buildRuntimeProfile(QByteArray subscription, int mixedPort, QString mode,
                                                     bool tun, ProfileBuildOptions options,
                                                     QString runtimePath);
    QCoro::Task<void> _applyNode(QString name);
    // Global mode routes through GLOBAL, which follows a node choice where the core allows it.
    static QCoro::Task<void> _globalFollows(std::shared_ptr<ClashApi> client, QString name);
    QCoro::Task<void> _ensureGlobalOutbound(std::shared_ptr<ClashApi> client);
    QCoro::Task<void> _applyGroupSelections();
    // Attaches the statistics store while connected with statistics on, detaches it otherwise.
    void _syncStats();
    CoreManager& _core() const;
    // What the connection lifecycle takes from the controller and from the machine.
    ConnectionLifecycle::Hooks _connectionHooks();
    ConnectionLifecycle::Machine _connectionMachine();
    QCoro::Task<void> _closeVia(QSet<QString> names);
    QString _currentDelayKey() const;
    // The session side of the account and the logon autostart; made with the controller.
    AccountSession* _account = nullptr;
    LogonAutoStart* _logonStart = nullptr;
    // The delay-test core; made with the controller.
    TestCore* _testCore = nullptr;
    // The connection and its steps; made with the controller, after the test core.
    ConnectionLifecycle* _connection = nullptr;
    // The delay readings and their runs; made with the controller, after the test core.
    DelayTester* _delayTester = nullptr;
    // Which client delay tests go through stays here, beside the connection it depends on: the
    // connection core's client, else the test core's (started when needed).
    QCoro::Task<std::shared_ptr<ClashApi>> _clientForTest();
    QCoro::Task<std::shared_ptr<ClashApi>> _ensureTestApi();
    QCoro::Task<std::shared_ptr<ClashApi>> _startOrReuseTestApi();
    QCoro::Task<QString> _downloadProfile(Session session);
    // Replaces the cached subscription; the lists made from the one it replaces go first.
    bool _writeProfileCache(const QByteArray& bytes, QString* error = nullptr);
    // Writes "profile-lists.json" on the worker thread (a failure leaves none: the next start reads
    // the subscription).
    void _saveListsInBackground(ProfileLists lists, ProfileStamp profile, QString landingKey);
    QMap<QString, QString> _offlineGroupNow() const;
    void _resolveStoredNames();
    QString _dataFile(const QString& name) const;
    QCoro::Task<void> _saveCustomRules();
    // After a change of the custom rules: notify, save, and reload a running core.
    QCoro::Task<void> _customRulesChanged();
    QCoro::Task<void> _saveLandingNodes();
    // Rebuilds the running core's profile from the connection's values and reloads it.
    QCoro::Task<void> _hotReloadRules();
    // After a sign-in, and at start-up with a stored session: the account's custom rules, landing
    // nodes and node choices. The first account ever signed in takes over the files kept before
    // accounts had folders of their own.
    void _loadAccountData();
    // Sign-out: the account's rules, landing nodes and choices leave memory (its folder keeps them).
    void _forgetAccountData();
    // The signed-in account's own files (the data directory's while nobody is signed in).
    AccountFolder _accountFolder() const;
    // Start-up: the stored hotkey registered again; a refusal keeps the setting.
    QCoro::Task<void> _registerStoredHotkey();
    HotkeyBridge& _hotkeyBridge() const;
    // Runs `work` on the controller's one worker thread, after the work queued before it; what it
    // throws is thrown here. `work` owns copies of everything it uses and touches no QObject.
    QCoro::Task<void> _offThread(std::function<void()> work);

    std::unique_ptr<QThreadPool> _workers;
};
