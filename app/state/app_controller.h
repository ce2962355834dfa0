#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "desktop/hotkey.h"
#include "panel/login_result.h"
#include "panel/session.h"
#include "profile/custom_rule.h"
#include "profile/group_info.h"
#include "profile/lan_bypass.h"
#include "profile/landing_node.h"
#include "state/app_strings.h"

class ClashApi;
class Clock;
class ProcessRunner;
class SecureStore;
class TrafficStats;

enum class VpnState { disconnected, connecting, connected, stopping };

// Outbound mode; its name is what is stored and what is sent to the core.
enum class ProxyMode { rule, global, direct };
QString proxyModeName(ProxyMode mode);
std::optional<ProxyMode> proxyModeFromName(const QString& name);

// What the controller is built from; tests pass their own.
struct AppControllerDeps {
    std::shared_ptr<ProcessRunner> processRunner;
    std::shared_ptr<SecureStore> secureStore;
    Clock* clock = nullptr;
    // Returns the data directory, creating it when missing; empty when there is none.
    std::function<QString()> locateDataDir;

    // The real machine: QProcess, the wall clock, the platform's application-data folder.
    static AppControllerDeps production();
};

// The central controller: session, connection state, settings, node and group lists, delay
// readings and the handles of the running cores. Observable: every change ends with changed().
class AppController : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultControllerPort = 9689;
    static constexpr int defaultMixedPort = 7689;

    explicit AppController(AppControllerDeps deps, QObject* parent = nullptr);
    ~AppController() override;

    // The process-wide controller, created on first access from the real machine's services.
    static AppController& instance();

    // Start-up sequence; ends with `ready` set and a notification.
    QCoro::Task<void> init();

    const AppStrings& strings() const { return AppStrings::of(locale); }
    const QString& dataDir() const { return _dataDir; }
    // Emits changed(); every operation that changes what a view shows ends with it.
    void notifyListeners();

    // --- Settings -------------------------------------------------------------------------
    QCoro::Task<void> switchLocale();
    void _syncPanelLanguage();
    // Trimmed text -> port: 7689 for an empty text, none for anything refused.
    static std::optional<int> parseMixedPortInput(const QString& text);
    static bool isValidMixedPort(qint64 port);
    // Refuses ports outside 1024-65535 and the controller port; true when a reconnect is needed.
    QCoro::Task<bool> setMixedPort(int port);
    QCoro::Task<void> _loadSettings();
    QCoro::Task<void> _saveSettings();
    // The settings file as it would be written now.
    QByteArray _settingsJson() const;

    // (exclude set, include set) from a parsed settings object, migrating the legacy "apps" list.
    static std::pair<QSet<QString>, QSet<QString>>
    appListsFromSettings(const nlohmann::ordered_json& settings, const QString& appMode);

    // --- Account and readiness --------------------------------------------------------------
    std::optional<Session> session;
    std::optional<PlanInfo> plan;
    bool ready = false;
    QString locale = QStringLiteral("zh");
    bool autoStart = false;

    // --- Connection -------------------------------------------------------------------------
    VpnState state = VpnState::disconnected;
    std::shared_ptr<ClashApi> api;
    int controllerPort = defaultControllerPort;
    QString controllerSecret;
    bool systemProxySet = false;
    bool activeTun = false;
    int activeMixedPort = defaultMixedPort;
    BypassPlan activeBypass;
    bool activeAllowLan = false;
    QString activeFakeIp;
    std::optional<QString> lastError;
    std::optional<QString> lastErrorDetail;

    // --- Profile-derived lists --------------------------------------------------------------
    QStringList nodes;
    QList<GroupInfo> proxyGroups;
    QString mainGroup = QStringLiteral("GLOBAL");
    QMap<QString, QString> groupNow;
    QMap<QString, int> delays;
    std::shared_ptr<ClashApi> testApi;
    std::optional<QString> testProfileText;
    std::unique_ptr<QTimer> testCoreStopTimer;

    QList<CustomRule> customRules;
    QList<LandingNode> landingNodes;
    int rulesRevision = 0;
    std::shared_ptr<TrafficStats> stats;

    // --- Persisted settings -----------------------------------------------------------------
    ProxyMode mode = ProxyMode::rule;
    bool tun = false;
    bool tags = false;
    std::optional<QString> node;
    QMap<QString, QString> groupSelections;
    int mixedPort = defaultMixedPort;
    bool lanBypass = true;
    bool allowLan = false;
    QStringList bypass;
    QString fakeIp;
    bool statsEnabled = false;
    std::optional<Hotkey> hotkey;
    QString apiZoneHost;
    qint64 apiZoneAt = 0;
    QString appMode = QStringLiteral("off");
    QSet<QString> appsExclude;
    QSet<QString> appsInclude;

    // --- Core process and controller ------------------------------------------------------------
    // A fresh controller secret in `controllerSecret`, written to "controller.key" in the data
    // directory; a failed write raises.
    QCoro::Task<void> _rotateControllerSecret();

    // Set exactly once, by init(); a second assignment is an internal error.
    void _setDataDir(const QString& path);

    // --- Account panel: sign-in, API base, session at start-up ------------------------------
    // A challenge when the panel wants a code, none when signed in. Errors propagate.
    QCoro::Task<std::optional<LoginChallenge>> login(QString email, QString password);
    QCoro::Task<std::optional<LoginChallenge>> verifyLogin(LoginChallenge challenge, QString code);
    std::optional<LoginChallenge> _applyLogin(LoginResult result);
    // Start-up choice of the panel base: a cached zone younger than a day, else a probe.
    QCoro::Task<void> _selectApiBase();
    // Start-up: the stored session (none on any failure).
    QCoro::Task<void> _restoreSession();
    // Start-up, with a session: plan and subscription URL refreshed, device trusted; a session the
    // panel rejects is erased, any other failure keeps it.
    QCoro::Task<void> _refreshSession();
    static constexpr qint64 apiZoneMaxAgeMs = 24LL * 60 * 60 * 1000;

signals:
    void changed();

protected:
    AppControllerDeps _deps;
    QString _dataDir;
};
