// The connect: the subscription, the bypass plan, the controller port and secret, the runtime profile,
// the core, the node choices and the system proxy, each step checking that the connect still holds.
#include <QDir>
#include <QPointer>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "core/ports.h"
#include "desktop/system_proxy.h"
#include "platform/errors.h"
#include "state/app_strings.h"
#include "state/connection_lifecycle.h"
#include "state/test_core.h"

namespace {

// A connect that a disconnect or sign-out overtook: it ends quietly.
class ConnectCancelled : public std::exception {};

} // namespace

QCoro::Task<void> ConnectionLifecycle::connect(bool allowTun) {
    if (!_hooks.session())
        throw CoreException(_strings().signInFirst);
    if (_state == VpnState::connecting || _state == VpnState::stopping)
        co_return;
    QPointer<ConnectionLifecycle> self(this);
    const Session current = *_hooks.session();
    const quint64 attempt = ++_connectAttempt;
    _connectCoreRun = 0;
    // Connecting before anything is awaited: a second connect meanwhile meets the guard above.
    _lastError.reset();
    _lastErrorEndedConnection = false;
    _setState(VpnState::connecting);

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
        _setState(VpnState::disconnected);
    std::rethrow_exception(failure);
}

QCoro::Task<void> ConnectionLifecycle::_undoOvertakenConnect() {
    QPointer<ConnectionLifecycle> self(this);
    // What this attempt switched on after the other's teardown had passed it.
    co_await _systemProxyOff();
    if (self && _core().isRunning(_connectCoreRun)) {
        _api.reset();
        _runningMixedPort.reset();
        co_await _core().stop();
    }
}

QCoro::Task<void> ConnectionLifecycle::_connectSteps(Session current, quint64 attempt, bool allowTun) {
    QPointer<ConnectionLifecycle> self(this);
    const AppStrings& s = _strings();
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
    co_await _testCore.stop();
    stillConnecting();
    // The settings the core is built with are read once: a switch flipped meanwhile waits for the
    // next connect.
    const Settings& settings = _hooks.settings();
    const bool useTun = settings.tun && allowTun;
    const int localPort = settings.mixedPort;
    const bool lan = settings.lanBypass;
    const QString dataDir = _hooks.dataDir();

    const auto corePath = _core().resolveCorePath(dataDir);
    if (!corePath)
        throw CoreException(coreNotFoundText(s));
    if (useTun && !isElevated())
        throw TunUnavailable(s.tunNeedsAdmin);

    Subscription subscription = co_await _hooks.subscription(current, stillConnecting);

    const BypassPlan plan = co_await _bypassPlan();
    stillConnecting();
    _active =
        ConnectionSnapshot{useTun, localPort, plan, _hooks.settings().allowLan, _hooks.settings().fakeIp};

    const int pickedPort = co_await pickControllerPort();
    stillConnecting();
    _controllerPort = pickedPort;
    co_await rotateControllerSecret();
    stillConnecting();
    if (!useTun) {
        const bool free = co_await Ports::canBind(localPort);
        stillConnecting();
        if (!free)
            throw CoreException(
                QString(s.portUnavailable).replace(QStringLiteral("{port}"), QString::number(localPort)));
    }

    const ProxyMode modeAtBuild = _hooks.settings().mode;
    const QString runtimePath = QDir(dataDir).filePath(QStringLiteral("runtime.yaml"));
    // A large subscription takes long to build and write: the window stays responsive meanwhile.
    const PatchedProfile built =
        co_await _hooks.build(std::move(subscription), localPort, modeAtBuild, useTun, activeBuildOptions(),
                              runtimePath, stillConnecting);

    CoreStartFlags flags;
    flags.requireTun = useTun;
    try {
        co_await _core().start(runtimePath, built.controller, *corePath, dataDir, built.secret, flags);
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
    if (_hooks.settings().mode != modeAtBuild) {
        try {
            co_await client->setMode(proxyModeName(_hooks.settings().mode));
        } catch (...) {
        }
        stillConnecting();
    }
    co_await _hooks.applyChoices(stillConnecting);

    if (!useTun) {
        co_await _machine.systemProxy->enable(built.mixedPort, plan.proxyOverrides, lan);
        _systemProxySet = true; // set even when cancelled now, so the teardown switches it off
        stillConnecting();
    }
    _setState(VpnState::connected);
}

QCoro::Task<BypassPlan> ConnectionLifecycle::_bypassPlan() {
    QStringList suffixes;
    // (Two statements: GCC 12 miscompiles co_await inside a conditional expression.)
    // The switch and the entries as they were when the detection started.
    const bool lan = _hooks.settings().lanBypass;
    const QStringList entries = _hooks.settings().bypass;
    if (lan)
        suffixes = co_await _machine.detectDnsSuffixes();
    co_return BypassPlan::build(entries, suffixes, lan);
}
