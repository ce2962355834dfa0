#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "stats/day_stats.h"

// Reading and writing the files of the statistics folder.
namespace DayFile {

// Larger files are not read. The store writes at most 5001 host rows a day (a few megabytes even
// with long names), so only a foreign or damaged file comes near this, and reading it would stall
// the UI thread and take hundreds of megabytes.
constexpr qint64 maxSize = 16 * 1024 * 1024;

// The day in the file at `path`, which holds the day `date`: none when the file is missing,
// unreadable, too large or not a day file. The day is always the one the file is named after,
// whatever date it claims inside.
std::optional<DayStats> read(const QString& path, const QString& date);

} // namespace DayFile
