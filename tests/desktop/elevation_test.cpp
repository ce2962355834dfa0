/*
 * Checks how the net-admin capability is read from the text of a proc status file, and the
 * elevation check when the test runs as root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/elevation.h"

namespace {

TEST(Elevation, NetAdminCapabilityFromProcStatus) {
    // Only the CapEff mask counts. Hex 1000 is bit 12, so any mask with it set passes, while bit
    // 13 alone or the bit set only in CapPrm fails. A missing or non-hex CapEff line also gives
    // false.
    const std::pair<const char*, bool> cases[] = {
        {"Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t0000000000001000\n", true}, // bit 12 alone
        {"CapEff:\t000001ffffffffff\n", true},                                      // a root-like set
        {"CapEff:\t0000000000000000\n", false},
        {"CapEff:\t0000000000002000\n", false},                            // bit 13 only
        {"CapPrm:\t0000000000001000\nCapEff:\t0000000000000000\n", false}, // permitted, not effective
        {"Name:\tx\n", false},
        {"CapEff:\tzz\n", false},
    };
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(Elevation::statusHasNetAdmin(QString::fromLatin1(status)), expected);
    }
}

TEST(Elevation, RootIsElevated) {
    if (geteuid() != 0)
        GTEST_SKIP() << "not running as root";
    EXPECT_TRUE(Elevation::isElevated());
}

} // namespace
