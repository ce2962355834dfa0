#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "stats/day_stats.h"

// The visited-sites list as a CSV file for a spreadsheet: one header row, then one row per host
// with host, visits, download, upload, proxied, last seen and route. Hosts and exit names come from
// outside (the core, the day files), so every text field is quoted where it must be and never left
// in a form a spreadsheet would run as a formula.
namespace HostCsv {

// The header row's column names, in order. They stay English in every UI language, so a sheet or
// script reading the file finds its columns by name.
const QStringList& columns();

// One text field: a value beginning with "=", "+", "-", "@", a tab or a carriage return gets a
// leading apostrophe (a spreadsheet would take it for a formula); a value holding a comma, a double
// quote, a carriage return or a line feed is put in double quotes with its quotes doubled.
QString textField(const QString& value);

// The whole file in UTF-8, starting with a byte order mark (spreadsheets on Windows read a file
// without one in the local code page and garble non-Latin hosts), every line ended with CR LF.
// Byte counts are plain integers; the last-seen time is ISO 8601 in `zone` with its offset, empty
// for a host never seen. The overflow row ("…") is written as `overflowLabel` when one is given.
QByteArray encode(const QList<HostStat>& rows, const QString& overflowLabel = {},
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

// Replaces the file at `path` with the encoded rows, atomically: on any failure the file that was
// there stays as it was, and the answer is false with the reason in `error`.
bool write(const QString& path, const QList<HostStat>& rows, const QString& overflowLabel,
           QString* error = nullptr);

} // namespace HostCsv
