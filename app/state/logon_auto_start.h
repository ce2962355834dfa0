#pragma once

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class AutoStart;
class ProcessRunner;

// Whether the client starts at logon, as the system has it: read at start-up, kept pointing at the
// running executable, switched on request.
class LogonAutoStart : public QObject {
    Q_OBJECT
public:
    // `service` none: the platform's, starting the running executable, made on first use.
    LogonAutoStart(std::shared_ptr<AutoStart> service, std::shared_ptr<ProcessRunner> runner,
                   QObject* parent = nullptr);
    ~LogonAutoStart() override;

    bool enabled() const { return _enabled; }
    // Start-up: `enabled` from the system.
    QCoro::Task<void> read();
    // Start-up, when it is on: a logon start left pointing at another executable is redone.
    QCoro::Task<void> repair();
    // Sets the logon start up or removes it (a failure propagates and nothing else changes), then
    // `enabled` is read again from the system.
    QCoro::Task<void> set(bool enabled);

private:
    std::shared_ptr<AutoStart> _serviceInUse();

    std::shared_ptr<AutoStart> _service;
    std::shared_ptr<ProcessRunner> _runner;
    bool _enabled = false;
};
