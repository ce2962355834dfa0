/*
 * Checks that formatBytes shows whole bytes and kilobytes without decimals, megabytes with one
 * decimal and gigabytes with two, at counts on each side of every 1024 step.
 */
#include <gtest/gtest.h>

#include "update/format.h"

namespace {

TEST(FormatBytes, UnitsAndDecimals) {
    // 1536 bytes is 1.5 KB and is rounded to "2 KB", and 1048575 is one byte short of a megabyte,
    // so it stays "1024 KB"; 5905580032 is 5.5 times 1073741824.
    const QList<QPair<qint64, const char*>> cases{
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5905580032, "5.50 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), QString::fromUtf8(text)) << bytes;
}

} // namespace
