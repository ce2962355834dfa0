/*
 * Pins the exact text of formatBytes and formatExpiry: the unit thresholds at each power of 1024,
 * the decimals per unit, halves rounding up, negative values, and expiry dates in local time.
 */
#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "ui/widgets/format.h"

namespace {

TEST(FormatBytes, UnitBoundariesAndRounding) {
    // KB starts at 1024 and shows no decimals, so 1048575 still reads 1024 KB. MB shows one
    // decimal and GB two. Negative values, down to the qint64 minimum, stay in bytes.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"}, // a half rounds up
        {2560, "3 KB"}, // ... also where printf would round to even
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1310720, "1.3 MB"}, // 1.25 MB
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {5905580032, "5.50 GB"},
        {-5, "-5 B"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808 B"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(formatBytes(bytes), QString::fromUtf8(text));
    }
}

TEST(FormatExpiry, NoneIsInfinityElseLocalDateWithUnpaddedYear) {
    EXPECT_EQ(formatExpiry(std::nullopt), QStringLiteral("∞"));
    // local turns a local wall-clock hour into epoch seconds, so the expected date holds in any
    // machine time zone.
    const auto local = [](int y, int m, int d, int h) {
        return QDateTime(QDate(y, m, d), QTime(h, 0)).toSecsSinceEpoch();
    };
    EXPECT_EQ(formatExpiry(local(2026, 3, 7, 0)), QStringLiteral("2026-03-07"));
    EXPECT_EQ(formatExpiry(local(2026, 12, 31, 23)), QStringLiteral("2026-12-31"));
    // The year is not padded to four digits.
    EXPECT_EQ(formatExpiry(local(999, 1, 2, 12)), QStringLiteral("999-01-02"));
}

} // namespace
