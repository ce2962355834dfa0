#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Byte counts for people: "0 B", "2 KB", "1.0 MB", "1.00 GB" (binary units, halves rounded away
// from zero). Negative counts are shown in bytes.
QString formatBytes(qint64 bytes);

// The local date of a Unix time as "2026-03-07"; "∞" when there is none (an unlimited plan).
QString formatExpiry(std::optional<qint64> seconds);
