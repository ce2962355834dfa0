/*
 * Keeps the controller's logon-autostart flag in step with a platform autostart service, which is
 * created on first use and cached in the dependencies. Reading and setting both finish by asking
 * the service for the real state, and each await is followed by a check that the controller still
 * exists.
 */
#include <QPointer>

#include "desktop/auto_start.h"
#include "state/app_controller.h"

std::shared_ptr<AutoStart> AppController::_autoStartService() {
    if (!_deps.autoStart)
        _deps.autoStart = AutoStart::forPlatform(_deps.processRunner);
    return _deps.autoStart;
}

QCoro::Task<void> AppController::setAutoStart(bool enabled) {
    QPointer<AppController> self(this);
    // Kept alive across the waits even if the controller goes away.
    const std::shared_ptr<AutoStart> service = _autoStartService();
    co_await service->setEnabled(enabled);
    // Stores what the service reports rather than the requested value, so a change that did not
    // take shows as it is.
    const bool now = co_await service->isEnabled();
    if (!self)
        co_return;
    _autoStart = now;
    notifyListeners(ControllerChange::account);
}

QCoro::Task<void> AppController::_readAutoStart() {
    QPointer<AppController> self(this);
    const std::shared_ptr<AutoStart> service = _autoStartService();
    const bool now = co_await service->isEnabled();
    if (self)
        _autoStart = now;
}

QCoro::Task<void> AppController::_repairAutoStart() {
    if (!_autoStart)
        co_return;
    const std::shared_ptr<AutoStart> service = _autoStartService();
    co_await service->ensureCurrent();
}
