#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "update/format.h" // formatBytes, shared with the update dialog

// The local date of a Unix time as "2026-03-07"; "∞" when there is none (an unlimited plan).
QString formatExpiry(std::optional<qint64> seconds);
