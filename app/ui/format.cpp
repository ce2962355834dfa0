/*
 * Formats a plan's expiry Unix time as a zero-padded local year-month-day date, or an infinity
 * sign when no time is given.
 */
#include "ui/format.h"

#include <QDateTime>

QString formatExpiry(std::optional<qint64> seconds) {
    if (!seconds)
        return QStringLiteral("∞");
    const QDate date = QDateTime::fromSecsSinceEpoch(*seconds).toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}
