/*
 * Builders for the statistics tests: local times, millisecond ISO timestamps, and connection and
 * snapshot values whose chains and start time are optional.
 */
#pragma once

// Small builders shared by the statistics tests.
#include <QDateTime>
#include <QStringList>

#include "core/clash_api.h"

namespace stats_test {

// A local time on a given day.
inline QDateTime at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

inline QString iso(const QDateTime& time) {
    // Re-expressing the time at its own UTC offset keeps the instant but makes the ISO text end
    // with that numeric offset.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

inline ConnectionInfo connection(const QString& id, const QString& host, qint64 upload, qint64 download,
                                 QStringList chains = {}, QString start = {}) {
    ConnectionInfo c;
    c.id = id;
    c.host = host;
    c.upload = upload;
    c.download = download;
    c.chains = std::move(chains);
    c.start = std::move(start);
    return c;
}

// Connections default to none, giving totals-only snapshots.
inline ConnectionsSnapshot snapshot(qint64 uploadTotal, qint64 downloadTotal,
                                    QList<ConnectionInfo> connections = {}) {
    return ConnectionsSnapshot{uploadTotal, downloadTotal, std::move(connections)};
}

} // namespace stats_test
