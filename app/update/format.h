#pragma once

#include <QString>

// Byte counts for people: "0 B", "2 KB", "1.0 MB", "1.00 GB" (binary units, halves rounded away
// from zero). Negative counts are shown in bytes.
QString formatBytes(qint64 bytes);
