#pragma once

#include <QDateTime>
#include <QtGlobal>

// The time source of every time-dependent decision (staleness, countdowns, retention), so tests can
// move time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }

    // The wall clock of the machine.
    static Clock& system();
};
