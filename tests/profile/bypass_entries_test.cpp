/*
 * Tests the LAN bypass entry rules and the fake-IP range checks. normalizeCidr rewrites an address
 * or range to its network and prefix, refusing forms Qt's own parser would read more loosely.
 * normalizeDomain lowercases and strips wildcard prefixes, schemes, ports, paths and a trailing
 * dot. parse applies both to each line, keeping first occurrences in order, skipping comments and
 * blanks, and listing the rest as invalid. FakeIpRange gets normalisation, display and overlap
 * cases.
 */
#include <gtest/gtest.h>

#include "profile/fake_ip_range.h"
#include "profile/lan_bypass.h"

namespace {

// Turns a nullptr expectation into nullopt, so a table row can mark an input as refused.
std::optional<QString> opt(const char* s) {
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

TEST(LanBypassNormalize, Ranges) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.1.2.3/8", "10.0.0.0/8"},
        {"192.168.1.10", "192.168.1.10/32"},
        {" 172.16.5.4/12 ", "172.16.0.0/12"},
        {"10.0.0.0/4", nullptr}, // prefix below 8
        {"10.0.0.0/33", nullptr},
        {"10.0.0.300", nullptr},
        {"10.1", nullptr}, // only the full dotted form
        {"10.0.0.0/8/8", nullptr},
        {"10.0.0.0/x", nullptr},
        {"10.0.0.0/", nullptr},
        {"fd00:1:2::5/64", "fd00:1:2::/64"},
        {"FE80::1", "fe80::1/128"},
        {"fe80::1%eth0", nullptr},  // zone suffix
        {"2001:db8::/15", nullptr}, // IPv6 prefix below 16
        {"2001:db8::/129", nullptr},
        {"corp.example", nullptr},
        // Written as Qt alone would misread them: octal octets, blanks inside, a short form.
        {"172.016.0.0/12", nullptr}, // Qt: 172.14.0.0, stored as the public 172.0.0.0/12
        {"010.1.2.3", nullptr},
        {"192.168.01.0/24", nullptr},
        {"10.0.0.0/08", nullptr},
        {"::ffff:010.1.2.3", nullptr},
        {"fe80::1 /64", nullptr},
        {"fe80::1/ 64", nullptr},
        {"fe80:: 1", nullptr},
        {"0.0.0.0/8", "0.0.0.0/8"},
    };
    for (const auto& [input, expected] : cases) {
        // Names the failing input in the test output.
        SCOPED_TRACE(input);
        EXPECT_EQ(LanBypass::normalizeCidr(QString::fromUtf8(input)), opt(expected));
    }
}

// Wildcard, dot and scheme prefixes, ports, paths and the trailing dot are removed, and the result
// is lowercased. Underscores pass, but labels starting or ending with a hyphen, blanks and
// non-ASCII names are refused.
TEST(LanBypassNormalize, Domains) {
    const std::pair<const char*, const char*> cases[] = {
        {"*.Corp.Example.", "corp.example"},
        {"+.lan", "lan"},
        {".home.arpa", "home.arpa"},
        {"https://Intranet.Example.com:8443/path?q=1", "intranet.example.com"},
        {"https://", nullptr},
        {"10.0.0.300", nullptr}, // the last label is all digits
        {"a_b.example", "a_b.example"},
        {"-bad.example", nullptr},
        {"bad-.example", nullptr},
        {"two words.example", nullptr},
        {"", nullptr},
        {"*.", nullptr},
        {"例子.测试", nullptr},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(LanBypass::normalizeDomain(QString::fromUtf8(input)), opt(expected));
    }
    // A 63-character label passes and 64 does not. The long name is 4 × 61 + 4 dots + 6 = 254
    // characters and is refused, while dropping its first character leaves 253, which passes.
    const QString label63 = QString(63, u'a');
    EXPECT_EQ(LanBypass::normalizeDomain(label63 + QStringLiteral(".example")),
              label63 + QStringLiteral(".example"));
    EXPECT_EQ(LanBypass::normalizeDomain(QString(64, u'a') + QStringLiteral(".example")), std::nullopt);
    QString long254 = QString(61, u'a');
    long254 = long254 + u'.' + long254 + u'.' + long254 + u'.' + long254 + QStringLiteral(".abcdef"); // 254
    ASSERT_EQ(long254.size(), 254);
    EXPECT_EQ(LanBypass::normalizeDomain(long254), std::nullopt);
    EXPECT_TRUE(LanBypass::normalizeDomain(long254.mid(1)).has_value());
}

TEST(LanBypassParse, SkipsCommentsAndBlanksDedupsAndCollectsInvalidLines) {
    const auto parsed =
        LanBypass::parse(QStringLiteral("# office\r\n10.1.2.3/8\n\n  corp.example  \n10.0.0.0/8\nnot "
                                        "valid!\n*.CORP.example.\n2001:db8::/32\n# end"));
    EXPECT_EQ(parsed.entries, (QStringList{QStringLiteral("10.0.0.0/8"), QStringLiteral("corp.example"),
                                           QStringLiteral("2001:db8::/32")}));
    EXPECT_EQ(parsed.invalid, QStringList{QStringLiteral("not valid!")});
    // cidrs() and domains() split the kept entries by kind and keep their order.
    EXPECT_EQ(parsed.cidrs(), (QStringList{QStringLiteral("10.0.0.0/8"), QStringLiteral("2001:db8::/32")}));
    EXPECT_EQ(parsed.domains(), QStringList{QStringLiteral("corp.example")});
}

TEST(FakeIpRange, NormalizeAndDisplay) {
    const std::pair<const char*, const char*> cases[] = {
        {"198.18.0.0/16", "198.18.0.1/16"},
        {"198.19.0.0/16", "198.19.0.1/16"},
        {"198.18.5.7/20", "198.18.0.1/20"},
        {"198.19.128.0/17", "198.19.128.1/17"},
        {"  198.19.0.0/16  ", "198.19.0.1/16"},
        {"198.18.0.0/15", nullptr},
        {"198.18.0.0/21", nullptr},
        {"10.0.0.0/16", nullptr},
        {"198.20.0.0/16", nullptr},
        {"198.18.0.256/16", nullptr},
        {"198.18.0.0", nullptr},
        {"198.18.0.0/16x", nullptr},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(FakeIpRange::normalize(QString::fromUtf8(input)), opt(expected));
    }
    // display turns the stored first host back into the network form, and returns unreadable text
    // unchanged.
    EXPECT_EQ(FakeIpRange::display(QStringLiteral("198.19.0.1/16")), QStringLiteral("198.19.0.0/16"));
    EXPECT_EQ(FakeIpRange::display(QStringLiteral("junk")), QStringLiteral("junk"));
    // 0xC6 is 198 and 0x12 is 18, so 0xC6120001 prints as 198.18.0.1.
    EXPECT_EQ(FakeIpRange::_toDotted(0xC6120001u), QStringLiteral("198.18.0.1"));
}

TEST(FakeIpRange, OverlapWithBypassEntries) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"", "198.18.3.4", true},     {"", "198.0.0.0/8", true},
        {"", "198.19.0.0/16", false}, {"198.19.0.1/16", "198.19.200.1", true},
        {"", "fd00::/8", false},      {"", "corp.example", false},
        {"", "10.0.0.0/8", false},
    };
    for (const auto& [range, entry, overlaps] : cases) {
        SCOPED_TRACE(std::string(range) + " vs " + entry);
        EXPECT_EQ(FakeIpRange::overlapsBypass(QString::fromUtf8(range), QString::fromUtf8(entry)), overlaps);
    }
    // checkBypass throws FakeIpOverlap for the overlapping entry, naming the range in network
    // form.
    try {
        FakeIpRange::checkBypass(QString(), {QStringLiteral("10.0.0.0/8"), QStringLiteral("198.18.3.4/32")});
        ADD_FAILURE() << "no overlap reported";
    } catch (const FakeIpOverlap& e) {
        EXPECT_EQ(e.range, QStringLiteral("198.18.0.0/16"));
        EXPECT_EQ(e.entry, QStringLiteral("198.18.3.4/32"));
        EXPECT_EQ(e.message(), QStringLiteral("198.18.3.4/32 overlaps 198.18.0.0/16"));
    }
    EXPECT_NO_THROW(FakeIpRange::checkBypass(QString(), {QStringLiteral("10.0.0.0/8")}));
}

} // namespace
