// The connection's state and the steps that end it: disconnect, the client's exit, the core's
// unexpected exit, and the repair of what a crash left behind.
#include "state/connection_lifecycle.h"

#include <QDir>
#include <QPointer>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "desktop/system_proxy.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "state/app_strings.h"
#include "state/test_core.h"

ConnectionLifecycle::ConnectionLifecycle(Hooks hooks, Machine machine, TestCore& testCore, QObject* parent)
    : QObject(parent)
    , _hooks(std::move(hooks))
    , _machine(std::move(machine))
    , _testCore(testCore) {}

const AppStrings& ConnectionLifecycle::_strings() const {
    return AppStrings::of(_hooks.settings().locale);
}

ProfileBuildOptions ConnectionLifecycle::activeBuildOptions() const {
    return _active.buildOptions(_controllerPort, _controllerSecret);
}

UpdateInstaller::Connection ConnectionLifecycle::updateConnection() const {
    return UpdateInstaller::Connection{_state == VpnState::connected, _active.tun, _active.mixedPort};
}

void ConnectionLifecycle::_setState(VpnState value) {
    _state = value;
    _hooks.stateChanged();
}

QCoro::Task<void> ConnectionLifecycle::reconnect() {
    if (_state != VpnState::connected)
        co_return;
    QPointer<ConnectionLifecycle> self(this);
    co_await disconnect();
    // A connect or sign-out that came in meanwhile decides instead.
    if (self && _state == VpnState::disconnected && _hooks.session())
        co_await connect(true);
}

QCoro::Task<void> ConnectionLifecycle::disconnect() {
    if (_state == VpnState::disconnected) {
        // Disconnecting again repairs what a crash left behind.
        co_await selfHeal();
        co_return;
    }
    QPointer<ConnectionLifecycle> self(this);
    _setState(VpnState::stopping);
    co_await _teardown();
    if (self)
        _setState(VpnState::disconnected);
}

QCoro::Task<void> ConnectionLifecycle::toggle() {
    if (_state == VpnState::disconnected)
        co_await connect(true);
    else if (_state == VpnState::connected)
        co_await disconnect();
}

QCoro::Task<void> ConnectionLifecycle::exit() {
    QPointer<ConnectionLifecycle> self(this);
    // Stopping before anything is awaited: a connect under way sees it and switches nothing on after
    // the teardown below.
    const bool active = _state != VpnState::disconnected;
    if (active)
        _setState(VpnState::stopping);
    co_await _testCore.stop();
    if (!self)
        co_return;
    co_await _teardown();
    if (!self)
        co_return;
    if (active)
        _setState(VpnState::disconnected);
}

QCoro::Task<void> ConnectionLifecycle::_teardown() {
    QPointer<ConnectionLifecycle> self(this);
    _api.reset();
    _runningMixedPort.reset();
    co_await _systemProxyOff();
    if (self)
        co_await _core().stop();
}

QCoro::Task<void> ConnectionLifecycle::_systemProxyOff() {
    if (!_systemProxySet)
        co_return;
    _systemProxySet = false;
    try {
        co_await _machine.systemProxy->disable();
    } catch (...) {
    }
}

void ConnectionLifecycle::watchCoreExits() {
    QPointer<ConnectionLifecycle> self(this);
    _core().onExit = [self](int, QString) {
        if (self)
            self->_onCoreExit(self->_core().lastExit());
    };
}

void ConnectionLifecycle::_onCoreExit(CoreExit exit) {
    // An exit while connecting fails that connect (the start, or the connect's next step).
    if (_state != VpnState::connected)
        return;
    const QString message = _coreExitText(std::move(exit));
    _lastError = message;
    _lastErrorDetail = message;
    _lastErrorEndedConnection = true;
    [](QPointer<ConnectionLifecycle> self) -> QCoro::Task<void> {
        co_await self->_teardown();
        if (self)
            self->_setState(VpnState::disconnected);
    }(QPointer<ConnectionLifecycle>(this));
}

void ConnectionLifecycle::dismissLastError() {
    _lastError.reset();
    _hooks.changed();
}

QString ConnectionLifecycle::_coreExitText(std::optional<CoreExit> exit) const {
    const AppStrings& s = _strings();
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

QString ConnectionLifecycle::coreNotFoundText(const AppStrings& strings) {
    const QString named = qEnvironmentVariable("KARVI_CORE_PATH");
    if (named.isEmpty())
        return strings.coreNotFound;
    return QString(strings.coreNotFoundAt).replace(QStringLiteral("{path}"), QDir::toNativeSeparators(named));
}

QCoro::Task<void> ConnectionLifecycle::selfHeal() {
    if (_state != VpnState::disconnected)
        co_return;
    QPointer<ConnectionLifecycle> self(this);
    const QString dataDir = _hooks.dataDir();
    if (!dataDir.isEmpty())
        co_await _core().killStale(dataDir);
    if (!self)
        co_return;
    const int port = _hooks.settings().mixedPort;
    try {
        co_await _machine.systemProxy->disableIfPointingTo(port);
        // The port may have been changed after a crash while connected on the default one.
        if (self && port != Settings::defaultMixedPort)
            co_await _machine.systemProxy->disableIfPointingTo(Settings::defaultMixedPort);
    } catch (...) {
    }
}

QCoro::Task<void> ConnectionLifecycle::rotateControllerSecret() {
    _controllerSecret = ProfilePatcher::newControllerSecret();
    QString error;
    // The core reads the secret from the runtime profile; this copy is for the user's own tools.
    if (!writeFileAtomically(QDir(_hooks.dataDir()).filePath(QStringLiteral("controller.key")),
                             _controllerSecret.toUtf8(), &error))
        throw CoreException(QStringLiteral("controller.key: ") + error);
    co_return;
}
