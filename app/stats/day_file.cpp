#include "stats/day_file.h"

#include <QFile>

namespace DayFile {

std::optional<DayStats> read(const QString& path, const QString& date) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return std::nullopt;
    // The size may have changed since it was asked: never read more than the limit.
    const QByteArray text = file.read(maxSize + 1);
    if (text.size() > maxSize)
        return std::nullopt;
    auto day = DayStats::fromJson(text);
    if (day)
        day->date = date; // a date inside that differs from the name must not lead writes elsewhere
    return day;
}

} // namespace DayFile
