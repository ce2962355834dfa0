#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "panel/session.h"
#include "profile/lan_bypass.h"
#include "profile/profile_patcher.h"
#include "state/connection_snapshot.h"
#include "state/profile_lists.h"
#include "state/settings.h"
#include "update/update_installer.h"

struct AppStrings;
class ClashApi;
class CoreManager;
struct CoreExit;
class SystemProxy;
class TestCore;

enum class VpnState { disconnected, connecting, connected, stopping };

// The connection: its state, the connection core and its client, the system proxy this client
// switched on, the values the core was built with, and the error that ended or refused it; with the
// steps that change them (connect, disconnect, the core's unexpected exit, the exit of the client,
// the repair of what a crash left). One connect at a time: a disconnect, sign-out or exit during a
// connect takes over, and the connect ends quietly, undoing what it switched on after their teardown.
// The subscription, the lists built from it and the node choices are the owner's, asked for through
// the hooks at the step that needs them.
class ConnectionLifecycle : public QObject {
    Q_OBJECT
public:
    // The subscription a connect builds from; `downloaded` names the copy when this connect fetched it.
    struct Subscription {
        QByteArray bytes;
        std::optional<ProfileStamp> downloaded;
    };

    // What the machine offers the connection: the core, the system proxy and the checks around them.
    struct Machine {
        std::function<CoreManager&()> core;
        std::shared_ptr<SystemProxy> systemProxy;
        // Whether TUN may be used (administrator rights).
        std::function<bool()> isElevated;
        // A controller port for a core about to start.
        std::function<QCoro::Task<int>()> pickControllerPort;
        // The network's DNS suffixes for the LAN bypass.
        std::function<QCoro::Task<QStringList>()> detectDnsSuffixes;
    };

    // What the connection needs from its owner, asked each time as things stand then. The hooks that
    // take `stillWanted` call it past each of their waits: it throws once the connect is over.
    struct Hooks {
        std::function<const Settings&()> settings;
        std::function<const std::optional<Session>&()> session;
        // The data directory (empty before start-up has set it).
        std::function<QString()> dataDir;
        // The cached subscription, downloaded and cached first when there is none yet.
        std::function<QCoro::Task<Subscription>(Session session, std::function<void()> stillWanted)>
            subscription;
        // Builds the runtime profile at `runtimePath` from `subscription` and the owner's rules and
        // landing nodes, then takes its lists (nodes, main group, groups).
        std::function<QCoro::Task<PatchedProfile>(Subscription subscription, int mixedPort, ProxyMode mode,
                                                  bool tun, ProfileBuildOptions options, QString runtimePath,
                                                  std::function<void()> stillWanted)>
            build;
        // The core has started and `api()` talks to it: the node and group choices go in.
        std::function<QCoro::Task<void>(std::function<void()> stillWanted)> applyChoices;
        // Something listeners show changed (an error went).
        std::function<void()> changed;
        // The state changed.
        std::function<void()> stateChanged;
    };

    // `testCore` is stopped before a connect and at exit: the connection core takes its place.
    ConnectionLifecycle(Hooks hooks, Machine machine, TestCore& testCore, QObject* parent = nullptr);

    VpnState state() const { return _state; }
    const std::shared_ptr<ClashApi>& api() const { return _api; }
    int controllerPort() const { return _controllerPort; }
    const QString& controllerSecret() const { return _controllerSecret; }
    bool systemProxySet() const { return _systemProxySet; }
    const ConnectionSnapshot& active() const { return _active; }
    std::optional<int> runningMixedPort() const { return _runningMixedPort; }
    const std::optional<QString>& lastError() const { return _lastError; }
    const std::optional<QString>& lastErrorDetail() const { return _lastErrorDetail; }
    bool lastErrorEndedConnection() const { return _lastErrorEndedConnection; }
    // The build options of the connection core: the values captured at connect.
    ProfileBuildOptions activeBuildOptions() const;
    // Where the running connection stands, for the route of an installer download.
    UpdateInstaller::Connection updateConnection() const;

    QCoro::Task<void> connect(bool allowTun);
    QCoro::Task<void> reconnect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> toggle();
    // The test core and the connection stop; the state ends disconnected.
    QCoro::Task<void> exit();
    void dismissLastError();
    // Routes the core manager's unexpected-exit reports to the connection.
    void watchCoreExits();
    // A core left by a crash is ended and a system proxy still pointing at our port switched off.
    QCoro::Task<void> selfHeal();

    // The controller port and secret are shared with the delay-test core, which runs only while no
    // connection does.
    QCoro::Task<int> pickControllerPort() { return _machine.pickControllerPort(); }
    void setControllerPort(int port) { _controllerPort = port; }
    // A fresh controller secret, written to "controller.key" in the data directory; a failed write raises.
    QCoro::Task<void> rotateControllerSecret();
    bool isElevated() const { return _machine.isElevated(); }
    // The missing-core text, naming the path KARVI_CORE_PATH gave when it gave one.
    static QString coreNotFoundText(const AppStrings& strings);

private:
    // Tests put the connection in the states a running one would leave.
    friend class AppControllerTestAccess;

    const AppStrings& _strings() const;
    CoreManager& _core() const { return _machine.core(); }
    void _setState(VpnState value);
    QCoro::Task<void> _connectSteps(Session current, quint64 attempt, bool allowTun);
    // After a disconnect, sign-out or exit took over a connect: what it switched on after their
    // teardown (the system proxy, its core) goes off again.
    QCoro::Task<void> _undoOvertakenConnect();
    QCoro::Task<void> _teardown();
    // Switches the system proxy off when this client switched it on; errors ignored.
    QCoro::Task<void> _systemProxyOff();
    void _onCoreExit(CoreExit exit);
    // The unexpected-exit text, with the exit code and hint when known.
    QString _coreExitText(std::optional<CoreExit> exit) const;
    QCoro::Task<BypassPlan> _bypassPlan();

    Hooks _hooks;
    Machine _machine;
    TestCore& _testCore;
    VpnState _state = VpnState::disconnected;
    std::shared_ptr<ClashApi> _api;
    int _controllerPort = Settings::controllerPort;
    QString _controllerSecret;
    bool _systemProxySet = false;
    std::optional<QString> _lastError;
    std::optional<QString> _lastErrorDetail;
    bool _lastErrorEndedConnection = false;
    ConnectionSnapshot _active;
    std::optional<int> _runningMixedPort;
    quint64 _connectAttempt = 0; // which connect is the current one
    quint64 _connectCoreRun = 0; // the current connect's core (its core manager run), once started
};
