/*
 * Caches whether logon start is on, making the platform service on first use when none was given.
 * read and set refresh the cached flag from the service after their waits. repair relies on that
 * flag, so it does nothing until read or set has found logon start enabled.
 */
#include "state/logon_auto_start.h"

#include <QPointer>

#include "desktop/auto_start.h"
#include "platform/process_runner.h"

LogonAutoStart::LogonAutoStart(std::shared_ptr<AutoStart> service, std::shared_ptr<ProcessRunner> runner,
                               QObject* parent)
    : QObject(parent)
    , _service(std::move(service))
    , _runner(std::move(runner)) {}

LogonAutoStart::~LogonAutoStart() = default;

std::shared_ptr<AutoStart> LogonAutoStart::_serviceInUse() {
    // A service made here is kept, so later calls reuse the same one.
    if (!_service)
        _service = AutoStart::forPlatform(_runner);
    return _service;
}

QCoro::Task<void> LogonAutoStart::read() {
    QPointer<LogonAutoStart> self(this);
    const std::shared_ptr<AutoStart> service = _serviceInUse();
    const bool now = co_await service->isEnabled();
    // The flag is written only if this object still exists after the wait.
    if (self)
        _enabled = now;
}

QCoro::Task<void> LogonAutoStart::repair() {
    if (!_enabled)
        co_return;
    const std::shared_ptr<AutoStart> service = _serviceInUse();
    co_await service->ensureCurrent();
}

QCoro::Task<void> LogonAutoStart::set(bool enabled) {
    QPointer<LogonAutoStart> self(this);
    // Kept alive across the waits even if the owner goes away.
    const std::shared_ptr<AutoStart> service = _serviceInUse();
    co_await service->setEnabled(enabled);
    const bool now = co_await service->isEnabled();
    if (self)
        _enabled = now;
}
