/*
 * Tests the LAN bypass logic. LanBypass::parse turns user text into normalized CIDR and domain
 * entries plus the lines it rejects. BypassPlan::build merges custom entries with DNS suffixes
 * and, when the LAN switch is on, built-in private ranges and names. The expected lists fix the
 * ordering: built-in entries first, then suffixes, then custom entries. Further helpers produce
 * reverse DNS zones, DIRECT rules, values read from registry query output and a filtered suffix
 * list.
 */
#include <gtest/gtest.h>

#include "profile/lan_bypass.h"
#include "profile_test_support.h"

using profile_test::qlist;

namespace {

TEST(LanBypassTest, ParseNormalizesSkipsCommentsAndDuplicates) {
    const auto parsed = LanBypass::parse(
        QString::fromUtf8(
            "# office\n\n  10.1.2.3/8 \r\n192.168.1.10\n*.Corp.Example.\n10.0.0.0/8\n"
            "https://Intra.Example:8443/path?q=1\nfe80::1%eth0\n10.0.0.0/4\n2001:db8::/8\n10.0.0.300\n"
            "2001:db8::1/64\nnot a domain\n") +
        QString(64, u'a') + QStringLiteral(".com\n"));
    EXPECT_EQ(parsed.entries,
              qlist({"10.0.0.0/8", "192.168.1.10/32", "corp.example", "intra.example", "2001:db8::/64"}));
    EXPECT_EQ(parsed.invalid,
              QStringList({QStringLiteral("fe80::1%eth0"), QStringLiteral("10.0.0.0/4"),
                           QStringLiteral("2001:db8::/8"), QStringLiteral("10.0.0.300"),
                           QStringLiteral("not a domain"), QString(64, u'a') + QStringLiteral(".com")}));
    // cidrs() and domains() split entries by kind and keep their parse order.
    EXPECT_EQ(parsed.cidrs(), qlist({"10.0.0.0/8", "192.168.1.10/32", "2001:db8::/64"}));
    EXPECT_EQ(parsed.domains(), qlist({"corp.example", "intra.example"}));
}

TEST(LanBypassTest, PlanWithLanSwitchOnAndOff) {
    const QStringList custom{QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.20.0.0/12"),
                             QStringLiteral("192.168.7.0/24"), QStringLiteral("fd00::/8"),
                             QStringLiteral("10.9.9.9/32"),    QStringLiteral("intra.example")};
    const QStringList suffixes{QStringLiteral("corp.example"), QStringLiteral("lan")};

    // With the switch off, the suffixes are not added, and each entry keeps its text. Proxy
    // overrides come from the custom entries only: /8 gives "10.*", /24 gives "192.168.7.*", /32
    // gives the bare address, and a domain gives itself plus a "*." form.
    const BypassPlan off = BypassPlan::build(custom, suffixes, false);
    EXPECT_EQ(off.cidrs, qlist({"10.0.0.0/8", "172.20.0.0/12", "192.168.7.0/24", "fd00::/8", "10.9.9.9/32"}));
    EXPECT_EQ(off.domains, qlist({"intra.example"}));
    EXPECT_TRUE(off.reverseZones.isEmpty());
    // /12 and IPv6 ranges give no pattern.
    EXPECT_EQ(off.proxyOverrides,
              qlist({"10.*", "192.168.7.*", "10.9.9.9", "intra.example", "*.intra.example"}));

    const BypassPlan on = BypassPlan::build(custom, suffixes, true);
    EXPECT_EQ(on.cidrs, qlist({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
                               "169.254.0.0/16", "224.0.0.0/4", "fc00::/7", "fe80::/10", "172.20.0.0/12",
                               "192.168.7.0/24", "fd00::/8", "10.9.9.9/32"}));
    EXPECT_EQ(on.domains, qlist({"lan", "local", "localdomain", "home.arpa", "internal", "intranet", "corp",
                                 "home", "corp.example", "intra.example"}));
    EXPECT_EQ(on.reverseZones, LanBypass::reverseZones());
    // The eight built-in names, each with its wildcard, fill the first 16 overrides, so index 16
    // starts with the suffixes, followed by the custom patterns.
    EXPECT_EQ(on.proxyOverrides.mid(0, 4), qlist({"lan", "*.lan", "local", "*.local"}));
    EXPECT_EQ(on.proxyOverrides.mid(16), qlist({"corp.example", "*.corp.example", "10.*", "192.168.7.*",
                                                "10.9.9.9", "intra.example", "*.intra.example"}));

    // Empty input with the switch off gives a plan equal to a default-constructed one.
    EXPECT_TRUE(BypassPlan::build({}, {}, false).isEmpty());
    EXPECT_EQ(BypassPlan::build({}, {}, false), BypassPlan{});
}

TEST(LanBypassTest, ReverseZones) {
    const QStringList& zones = LanBypass::reverseZones();
    // 24 zones: 10, 192.168 and 169.254, then the 16 zones 16 to 31 of 172 at indexes 3 to 18,
    // then five IPv6 zones.
    ASSERT_EQ(zones.size(), 24);
    EXPECT_EQ(zones.mid(0, 4), qlist({"10.in-addr.arpa", "168.192.in-addr.arpa", "254.169.in-addr.arpa",
                                      "16.172.in-addr.arpa"}));
    EXPECT_EQ(zones[18], QStringLiteral("31.172.in-addr.arpa"));
    EXPECT_EQ(zones.mid(19), qlist({"d.f.ip6.arpa", "8.e.f.ip6.arpa", "9.e.f.ip6.arpa", "a.e.f.ip6.arpa",
                                    "b.e.f.ip6.arpa"}));
}

// IPv4 ranges become IP-CIDR and IPv6 ranges IP-CIDR6, both with no-resolve; domains become
// DOMAIN-SUFFIX. CIDR rules come before domain rules.
TEST(LanBypassTest, DirectRules) {
    EXPECT_EQ(LanBypass::directRules({QStringLiteral("10.0.0.0/8"), QStringLiteral("fc00::/7")},
                                     {QStringLiteral("lan")}),
              qlist({"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
                     "DOMAIN-SUFFIX,lan,DIRECT"}));
}

// Only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ lines contribute. Values split on commas, spaces and
// literal \0 markers, and keep their case here. The DWORD line, the empty value and the malformed
// last line yield nothing.
TEST(LanBypassTest, RegistryOutputAndSuffixFilter) {
    const QString output =
        QStringLiteral("\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\r\n"
                       "    SearchList    REG_SZ    corp.example,Branch.Example  lab.example\r\n"
                       "    NV Domain    REG_EXPAND_SZ    dev.example\r\n"
                       "    Multi    REG_MULTI_SZ    a.example\\0b.example\\0\r\n"
                       "    Number    REG_DWORD    0x1\r\n"
                       "    Empty    REG_SZ    \r\n"
                       "Not REG_SZ line\r\n");
    EXPECT_EQ(LanBypass::parseRegValues(output), qlist({"corp.example", "Branch.Example", "lab.example",
                                                        "dev.example", "a.example", "b.example"}));

    // The filter lowercases, removes trailing dots and "*." prefixes, and drops duplicates and the
    // invalid label. WORKGROUP is dropped while the single labels "intranet" and "home" are kept.
    EXPECT_EQ(LanBypass::filterSuffixes(qlist({"Corp.Example.", "corp.example", "intranet", "WORKGROUP",
                                               "home", "bad_label-.x", "*.dev.example"})),
              qlist({"corp.example", "intranet", "home", "dev.example"}));
    // Of 20 valid suffixes, the first 16 in input order are kept, so the last one is s15.example.
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many << QStringLiteral("s%1.example").arg(i);
    const QStringList taken = LanBypass::filterSuffixes(many);
    EXPECT_EQ(taken.size(), 16);
    EXPECT_EQ(taken.last(), QStringLiteral("s15.example"));
}

} // namespace
