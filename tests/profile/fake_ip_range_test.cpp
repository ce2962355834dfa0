/*
 * Table tests for FakeIpRange normalisation, display and overlap with bypass entries. An empty
 * expected value means the text is refused. checkBypass is checked both against the default range
 * and against a range chosen by the user.
 */
#include <gtest/gtest.h>

#include "profile/fake_ip_range.h"

namespace {

TEST(FakeIpRangeTest, NormalizeAndDisplay) {
    struct Case {
        const char* text;
        const char* normalized; // "" = refused
    };
    const Case cases[] = {
        {"198.18.0.0/16", "198.18.0.1/16"},
        {"198.19.0.0/16", "198.19.0.1/16"},
        {"198.18.5.7/20", "198.18.0.1/20"},
        {"198.19.128.0/17", "198.19.128.1/17"},
        {"  198.19.0.0/16\t", "198.19.0.1/16"},
        {"198.18.0.0/15", ""},
        {"198.18.0.0/21", ""},
        {"10.0.0.0/16", ""},
        {"198.20.0.0/16", ""},
        {"198.18.0.256/16", ""},
        {"198.18.0.0", ""},
        {"198.018.0.0/16", ""}, // plain decimal only, as every address the user types
        {"198.18.00.0/16", ""},
        {"", ""},
    };
    // value_or turns a refused result into an empty string, so it can be compared with the ""
    // rows.
    for (const auto& c : cases)
        EXPECT_EQ(FakeIpRange::normalize(QString::fromUtf8(c.text)).value_or(QString()),
                  QString::fromUtf8(c.normalized))
            << c.text;
    EXPECT_EQ(FakeIpRange::display(QStringLiteral("198.19.0.1/16")), QStringLiteral("198.19.0.0/16"));
    EXPECT_EQ(FakeIpRange::display(QStringLiteral("not a range")), QStringLiteral("not a range"));
}

TEST(FakeIpRangeTest, OverlapWithBypassEntries) {
    struct Case {
        const char* range;
        const char* entry;
        bool overlaps;
    };
    const Case cases[] = {
        {"", "198.18.3.4", true},
        {"", "198.0.0.0/8", true},
        {"", "198.19.0.0/16", false},
        {"", "fd00::/8", false},
        {"", "corp.example", false},
        {"198.19.0.1/16", "198.19.200.1", true},
        {"198.19.0.1/16", "198.18.0.0/16", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FakeIpRange::overlapsBypass(QString::fromUtf8(c.range), QString::fromUtf8(c.entry)),
                  c.overlaps)
            << c.range << " " << c.entry;

    try {
        FakeIpRange::checkBypass(
            {}, {QStringLiteral("10.0.0.0/8"), QStringLiteral("198.18.3.4"), QStringLiteral("198.0.0.0/8")});
        ADD_FAILURE() << "no overlap reported";
    } catch (const FakeIpOverlap& e) {
        EXPECT_EQ(e.entry, QStringLiteral("198.18.3.4"));
        EXPECT_EQ(e.range, QStringLiteral("198.18.0.0/16"));
        EXPECT_EQ(e.message(), QStringLiteral("198.18.3.4 overlaps 198.18.0.0/16"));
    }
    EXPECT_NO_THROW(
        FakeIpRange::checkBypass(QStringLiteral("198.19.0.1/16"), {QStringLiteral("198.18.3.4")}));
}

} // namespace
