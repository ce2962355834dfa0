/*
 * Tests StrictIp, which reads IP addresses and networks more strictly than Qt's own parser does.
 * parseIpv4 accepts only four plain ASCII decimal parts with no leading zeros. parseAddress reads
 * either family, applies the same rule to an IPv4 tail inside IPv6, and gives back an address
 * whose toString is the canonical form. parseNetwork adds an optional prefix, which is checked
 * against the family's bit width. Any other text yields std::nullopt, from padding or signs to
 * scope ids and non-ASCII digits.
 */
#include <gtest/gtest.h>

#include "platform/strict_ip.h"

namespace {

TEST(StrictIp, Ipv4IsPlainDottedDecimal) {
    const std::pair<const char*, std::optional<quint32>> cases[] = {
        {"10.1.2.3", 0x0A010203u},        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu}, {"172.16.0.0", 0xAC100000u},
        {"172.016.0.0", std::nullopt}, // octal to Qt: 172.14.0.0
        {"010.1.2.3", std::nullopt},      {"00.1.2.3", std::nullopt},
        {"0x0A.1.2.3", std::nullopt},     {"167772161", std::nullopt}, // one number
        {"10.1", std::nullopt},                                        // short form
        {"10.1.2.3.4", std::nullopt},     {"10.1.2.", std::nullopt},
        {".10.1.2", std::nullopt},        {"10..2.3", std::nullopt},
        {"10.1.2.256", std::nullopt},     {"10.1.2.1000", std::nullopt},
        {" 10.1.2.3", std::nullopt},      {"10.1.2.3 ", std::nullopt},
        {"10.1.2.3\n", std::nullopt},     {"10. 1.2.3", std::nullopt},
        {"10.1.2.+3", std::nullopt},      {"", std::nullopt},
    };
    // Each text is parsed whole: a trailing newline, a surrounding space and a plus sign are all
    // refused, not trimmed.
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StrictIp::parseIpv4(QString::fromUtf8(text)), value);
    }
    // Digits of other scripts and full-width digits are not ASCII digits.
    EXPECT_EQ(StrictIp::parseIpv4(QStringLiteral("\uFF11\uFF10.1.2.3")), std::nullopt);
    EXPECT_EQ(StrictIp::parseIpv4(QStringLiteral("10.1.2.\u0663")), std::nullopt);
}

TEST(StrictIp, AddressesOfBothFamilies) {
    // Accepted IPv6 text comes back in canonical form, as lowercase hex with the longest zero run
    // written as "::".
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"FE80::1", "fe80::1"},
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
        {"::", "::"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"::ffff:010.1.2.3", nullptr}, // the IPv4 tail is read strictly as well
        {"fe80::1 ", nullptr},
        {" fe80::1", nullptr},
        {"fe80:: 1", nullptr},
        {"fe80::1%eth0", nullptr},
        {"[fe80::1]", nullptr},
        {"fe80::g", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"192.168.1", nullptr},
        {"", nullptr},
    };
    // ASSERT_EQ stops the test on a mismatch, so the canonical string is compared only when
    // parsing succeeded as expected.
    for (const auto& [text, canonical] : cases) {
        SCOPED_TRACE(text);
        const auto address = StrictIp::parseAddress(QString::fromUtf8(text));
        ASSERT_EQ(address.has_value(), canonical != nullptr);
        if (address) {
            EXPECT_EQ(address->toString(), QString::fromLatin1(canonical));
        }
    }
    // A trailing ideographic space is refused like an ASCII one.
    EXPECT_EQ(StrictIp::parseAddress(QStringLiteral("fe80::1\u3000")), std::nullopt);
}

TEST(StrictIp, NetworksWithAndWithoutPrefix) {
    const struct {
        const char* text;
        const char* address; // null: refused
        std::optional<int> prefix;
    } cases[] = {
        {"10.0.0.0/8", "10.0.0.0", 8},          {"10.0.0.0/0", "10.0.0.0", 0},
        {"10.0.0.1", "10.0.0.1", std::nullopt}, {"10.0.0.0/32", "10.0.0.0", 32},
        {"10.0.0.0/33", nullptr, std::nullopt}, {"fd00::/128", "fd00::", 128},
        {"fd00::/129", nullptr, std::nullopt},  {"172.016.0.0/12", nullptr, std::nullopt},
        {"10.0.0.0/08", nullptr, std::nullopt}, // the core reads prefixes without leading zeros too
        {"10.0.0.0/", nullptr, std::nullopt},   {"10.0.0.0/8/8", nullptr, std::nullopt},
        {"10.0.0.0/x", nullptr, std::nullopt},  {"10.0.0.0/ 8", nullptr, std::nullopt},
        {"10.0.0.0 /8", nullptr, std::nullopt}, {"fe80::1 /64", nullptr, std::nullopt},
        {"fe80::1/64 ", nullptr, std::nullopt}, {"fe80::1%eth0/64", nullptr, std::nullopt},
        {"10.0.0.0/-8", nullptr, std::nullopt}, {"10.0.0.0/0008", nullptr, std::nullopt},
    };
    // For each case, a refusal leaves nothing further to check, and an accepted network must give
    // back both its address and its prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto network = StrictIp::parseNetwork(QString::fromUtf8(c.text));
        ASSERT_EQ(network.has_value(), c.address != nullptr);
        if (!network)
            continue;
        EXPECT_EQ(network->address.toString(), QString::fromLatin1(c.address));
        EXPECT_EQ(network->prefix, c.prefix);
    }
    // A non-ASCII digit in the prefix is refused, just as it is in the address.
    EXPECT_EQ(StrictIp::parseNetwork(QStringLiteral("10.0.0.0/\u0668")), std::nullopt);
}

} // namespace
