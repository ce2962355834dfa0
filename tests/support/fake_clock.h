#pragma once

#include <QTimeZone>

#include "platform/clock.h"

// A clock that stands still until the test moves it.
class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC))
        : _now(std::move(start)) {}
    QDateTime now() const override { return _now; }
    void set(const QDateTime& time) { _now = time; }
    void advance(std::chrono::milliseconds step) { _now = _now.addMSecs(step.count()); }

private:
    QDateTime _now;
};
