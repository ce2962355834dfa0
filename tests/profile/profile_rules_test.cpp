/*
 * Tests how ProfilePatcher::build merges custom rules, bypass plans and DNS policies into a
 * subscription's rules and dns, and how ProfilePatcher::parseRules splits rule entries. Custom
 * rules come from the local rule helper. The tagged subscription supplies nodes and a group whose
 * names share a flag-and-region prefix, which is used to check how rule targets resolve. Results
 * are read back through the profile_test helpers as order-preserving JSON.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "profile/profile_patcher.h"
#include "profile_test_support.h"

using namespace profile_test;
using nlohmann::ordered_json;
using Keys = std::vector<std::string>;

namespace {

// Builds a CustomRule in field order type, payload, target, front. The type defaults to
// DOMAIN-SUFFIX, and front chooses between the top of the list and just before the first MATCH.
CustomRule rule(const char* payload, const char* target, bool front, const char* type = "DOMAIN-SUFFIX") {
    return CustomRule{QString::fromUtf8(type), QString::fromUtf8(payload), QString::fromUtf8(target), front};
}

// Two nodes differ only in their last word, and the group shares everything but its last word with
// the first node.
const char* const tagged =
    "proxies:\n"
    "  - {name: \"🇭🇰 香港 01 IEPL\", type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}\n"
    "  - {name: \"🇸🇬 新加坡 A\", type: ss, server: b, port: 1, cipher: aes-128-gcm, password: p}\n"
    "  - {name: \"🇸🇬 新加坡 B\", type: ss, server: c, port: 1, cipher: aes-128-gcm, password: p}\n"
    "proxy-groups:\n"
    "  - {name: \"🇭🇰 香港 01 Group\", type: select, proxies: [DIRECT]}\n";

// Front rules go first in their given order. The others go just before the first MATCH rule, which
// is found after leading whitespace and regardless of case. When there is no MATCH they are
// appended, and a keyword payload spelled match does not count.
TEST(ProfileRulesTest, FrontRulesFirstOthersJustBeforeTheFirstMatch) {
    struct Case {
        const char* rules;
        Keys expected;
        bool validConfig = true; // false: the subscription's own rules are not ones the core takes
    };
    const Case cases[] = {
        {"rules:\n  - DOMAIN,a.com,DIRECT\n  - MATCH,Proxy\n  - DOMAIN,z.com,DIRECT\n",
         {"DOMAIN-SUFFIX,f1.com,DIRECT", "DOMAIN-SUFFIX,f2.com,REJECT", "DOMAIN,a.com,DIRECT",
          "DOMAIN-SUFFIX,b1.com,DIRECT", "DOMAIN-SUFFIX,b2.com,Proxy", "MATCH,Proxy", "DOMAIN,z.com,DIRECT"}},
        {"rules:\n  - DOMAIN,a.com,DIRECT\n  - '  match,Proxy'\n",
         {"DOMAIN-SUFFIX,f1.com,DIRECT", "DOMAIN-SUFFIX,f2.com,REJECT", "DOMAIN,a.com,DIRECT",
          "DOMAIN-SUFFIX,b1.com,DIRECT", "DOMAIN-SUFFIX,b2.com,Proxy", "  match,Proxy"},
         false},
        {"rules:\n  - \"\\tMaTcH,DIRECT\"\n",
         {"DOMAIN-SUFFIX,f1.com,DIRECT", "DOMAIN-SUFFIX,f2.com,REJECT", "DOMAIN-SUFFIX,b1.com,DIRECT",
          "DOMAIN-SUFFIX,b2.com,Proxy", "\tMaTcH,DIRECT"},
         false},
        {"rules:\n  - DOMAIN,a.com,DIRECT\n  - DOMAIN-KEYWORD,match,DIRECT\n",
         {"DOMAIN-SUFFIX,f1.com,DIRECT", "DOMAIN-SUFFIX,f2.com,REJECT", "DOMAIN,a.com,DIRECT",
          "DOMAIN-KEYWORD,match,DIRECT", "DOMAIN-SUFFIX,b1.com,DIRECT", "DOMAIN-SUFFIX,b2.com,Proxy"}},
        {"mode: rule\n",
         {"DOMAIN-SUFFIX,f1.com,DIRECT", "DOMAIN-SUFFIX,f2.com,REJECT", "DOMAIN-SUFFIX,b1.com,DIRECT",
          "DOMAIN-SUFFIX,b2.com,Proxy"}},
    };
    // Front and back rules are interleaved here to show that each kind keeps its own relative
    // order.
    const QList<CustomRule> custom{rule("b1.com", "DIRECT", false), rule("f1.com", "DIRECT", true),
                                   rule("b2.com", "Proxy", false), rule("f2.com", "REJECT", true)};
    for (const auto& c : cases) {
        const auto builder = c.validConfig ? build : buildUnchecked;
        const auto j =
            json(builder(QString::fromUtf8(c.rules), custom, {}, 7890, QStringLiteral("rule"), false, {}));
        EXPECT_EQ(strings(j["rules"]), c.expected) << c.rules;
    }
}

// A target that names a group or node exactly is kept. A target that differs from exactly one node
// only in its last word is rewritten to that node. Two candidates or none leave it as written.
TEST(ProfileRulesTest, TargetsResolveToGroupsNodesOrTaggedNodes) {
    struct Case {
        const char* target;
        const char* rendered;
    };
    const Case cases[] = {
        {"🇭🇰 香港 01 Group", "🇭🇰 香港 01 Group"}, // a group name wins as it is
        {"🇭🇰 香港 01 IEPL", "🇭🇰 香港 01 IEPL"},   // a node name as it is
        {"🇭🇰 香港 01 BGP", "🇭🇰 香港 01 IEPL"},    // tag changed: the current node
        {"🇸🇬 新加坡 C", "🇸🇬 新加坡 C"},           // ambiguous: passes through
        {"DIRECT", "DIRECT"},
        {"Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        const auto j = json(build(QString::fromUtf8(tagged), {rule("x.com", c.target, true)}));
        EXPECT_EQ(j["rules"][0], std::string("DOMAIN-SUFFIX,x.com,") + c.rendered) << c.target;
    }
}

// A bypass plan's rules come before even front custom rules: CIDR rules with no-resolve (IP-CIDR6
// for IPv6), then domain suffixes. The plan also adds DNS entries.
TEST(ProfileRulesTest, BypassRulesComeFirstAndDnsPoliciesAreAdded) {
    const QString sub = QStringLiteral("dns:\n"
                                       "  enable: true\n"
                                       "  fake-ip-filter: ['*.lan', '+.corp.example']\n"
                                       "  nameserver-policy:\n"
                                       "    '+.lan': 10.0.0.1\n"
                                       "    '*.LAN': 10.0.0.2\n"
                                       "    'printer.lan': 10.0.0.3\n"
                                       "    'printer.home': 10.0.0.4\n"
                                       "    'geosite:cn': 223.5.5.5\n"
                                       "    'example.com': 1.1.1.1\n"
                                       "rules:\n  - MATCH,DIRECT\n");
    // In field order: ranges, domain suffixes, a reverse-lookup zone, and an empty fourth list.
    const BypassPlan plan{{QStringLiteral("10.0.0.0/8"), QStringLiteral("fd00::/8")},
                          {QStringLiteral("lan"), QStringLiteral("corp.example")},
                          {QStringLiteral("10.in-addr.arpa")},
                          {}};
    const auto j = json(build(sub, {rule("front.com", "DIRECT", true)}, {}, 7890, QStringLiteral("rule"),
                              false, {.bypass = plan}));
    EXPECT_EQ(strings(j["rules"]),
              (Keys{"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR6,fd00::/8,DIRECT,no-resolve",
                    "DOMAIN-SUFFIX,lan,DIRECT", "DOMAIN-SUFFIX,corp.example,DIRECT",
                    "DOMAIN-SUFFIX,front.com,DIRECT", "MATCH,DIRECT"}));
    const auto& dns = j["dns"];
    // fake-ip-filter gains +.lan, while +.corp.example is already present and not repeated; *.lan
    // is a different pattern and stays.
    EXPECT_EQ(strings(dns["fake-ip-filter"]), (Keys{"*.lan", "+.corp.example", "+.lan"}));
    // Subscription entries covered by a plan suffix (+.lan, *.LAN, printer.lan) are dropped. Each
    // suffix and the zone map to system and lead the map, and unrelated entries keep their order
    // after them.
    EXPECT_EQ(dns["nameserver-policy"].dump(),
              R"({"+.lan":"system","+.corp.example":"system","+.10.in-addr.arpa":"system",)"
              R"("printer.home":"10.0.0.4","geosite:cn":"223.5.5.5","example.com":"1.1.1.1"})");
    // The follow-policy flag is set and appended as the last dns key.
    EXPECT_EQ(dns["direct-nameserver-follow-policy"], true);
    EXPECT_EQ(keys(dns),
              (Keys{"enable", "fake-ip-filter", "nameserver-policy", "direct-nameserver-follow-policy"}));
}

// When dns is disabled, absent or not a mapping, the plan still adds its rules, but no DNS
// policies are written.
TEST(ProfileRulesTest, DnsIsLeftAloneWhenDisabledOrAbsent) {
    // Given as a domain rather than a range, the entry becomes a DOMAIN-SUFFIX rule.
    const BypassPlan plan = BypassPlan::build({QStringLiteral("intra.example")}, {}, false);
    for (const char* sub : {"dns: {enable: false, nameserver: [1.1.1.1]}\n", "proxies: []\n", "dns: off\n"}) {
        // "dns: off" is no DNS section the core takes: checked here, not against the schema.
        const auto builder = std::string_view(sub) == "dns: off\n" ? buildUnchecked : build;
        const auto j = json(
            builder(QString::fromUtf8(sub), {}, {}, 7890, QStringLiteral("rule"), false, {.bypass = plan}));
        EXPECT_EQ(strings(j["rules"]), (Keys{"DOMAIN-SUFFIX,intra.example,DIRECT"})) << sub;
        // dns may be missing or a plain value here, so the policy keys are only checked on a
        // mapping.
        if (j.contains("dns") && j["dns"].is_object()) {
            EXPECT_FALSE(j["dns"].contains("nameserver-policy")) << sub;
            EXPECT_FALSE(j["dns"].contains("fake-ip-filter")) << sub;
        }
    }
    // An absent `enable` does not stop the policies.
    const auto j = json(build(QStringLiteral("dns: {nameserver: [1.1.1.1]}\n"), {}, {}, 7890,
                              QStringLiteral("rule"), false, {.bypass = plan}));
    // The suffix is written as a +. pattern resolved by system.
    EXPECT_EQ(j["dns"]["nameserver-policy"].dump(), R"({"+.intra.example":"system"})");
}

// With the LAN flag, the plan adds fixed ranges and domain suffixes on top of the given domain.
TEST(ProfileRulesTest, LanPlanFillsRulesPoliciesAndTun) {
    const BypassPlan plan = BypassPlan::build({}, {QStringLiteral("office.example")}, true);
    const auto j = json(build(fixture(QStringLiteral("basic.yaml")), {}, {}, 7890, QStringLiteral("rule"),
                              true, {.bypass = plan}));
    const auto rules = strings(j["rules"]);
    // 8 CIDR rules, then 9 domain-suffix rules ending with the given domain, then the 4 basic.yaml
    // rules.
    ASSERT_EQ(rules.size(), 8u + 9u + 4u);
    EXPECT_EQ(rules[0], "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve");
    EXPECT_EQ(rules[7], "IP-CIDR6,fe80::/10,DIRECT,no-resolve");
    EXPECT_EQ(rules[16], "DOMAIN-SUFFIX,office.example,DIRECT");
    EXPECT_EQ(rules[17], "DOMAIN-SUFFIX,google.com,节点选择");
    EXPECT_EQ(j["dns"]["nameserver-policy"].size(), std::size_t(9 + 24));
    EXPECT_EQ(strings(j["tun"]["route-exclude-address"]),
              (Keys{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "169.254.0.0/16",
                    "224.0.0.0/4", "fc00::/7", "fe80::/10"}));
}

// parseRules reads only the rules list and returns each entry as trimmed type, payload and target.
// MATCH has no payload, so its target moves to the third field. Extra fields such as no-resolve
// are dropped, and short entries are filled with empty strings.
TEST(ProfileRulesTest, ParseRulesSplitsEachLine) {
    const auto rules = ProfilePatcher::parseRules(QStringLiteral(
        "rules:\n  - IP-CIDR, 10.0.0.0/8 ,DIRECT,no-resolve\n  - MATCH, Proxy\n  - weird\n  - 42\n"));
    ASSERT_EQ(rules.size(), 4);
    EXPECT_EQ(rules[0], qlist({"IP-CIDR", "10.0.0.0/8", "DIRECT"}));
    EXPECT_EQ(rules[1], qlist({"MATCH", "", "Proxy"}));
    EXPECT_EQ(rules[2], qlist({"weird", "", ""}));
    EXPECT_EQ(rules[3], qlist({"42", "", ""}));
    // Unlike build, a root that is not a mapping or rules that are not a list give an empty
    // result; only YAML that fails to load throws.
    EXPECT_TRUE(ProfilePatcher::parseRules(QStringLiteral("- a\n")).isEmpty());
    EXPECT_TRUE(ProfilePatcher::parseRules(QStringLiteral("rules: {a: b}\n")).isEmpty());
    EXPECT_THROW(ProfilePatcher::parseRules(QStringLiteral("rules: [a\n")), FormatException);
}

} // namespace
