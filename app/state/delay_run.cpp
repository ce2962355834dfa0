/*
 * Hands nodes to workers in list order, counts finished measurements, and ends the run once, on
 * cancel or when no worker remains.
 */
#include "state/delay_run.h"

DelayRun::DelayRun(QStringList members, QObject* parent)
    : QObject(parent)
    , _members(std::move(members)) {}

std::optional<QString> DelayRun::take() {
    if (_ended || _next >= _members.size())
        return std::nullopt;
    return _members.at(_next++);
}

void DelayRun::measured() {
    if (!_ended)
        ++_done;
}

void DelayRun::workerStopped() {
    --_workers;
    finishIfIdle();
}

void DelayRun::finishIfIdle() {
    if (_workers <= 0)
        _end();
}

void DelayRun::cancel() {
    _end();
}

void DelayRun::_end() {
    // Only the first end emits finished.
    if (_ended)
        return;
    _ended = true;
    emit finished();
}
