/*
 * Tests how the profile patcher adds landing nodes to a subscription profile built by build():
 * which bodies are usable, how a relay becomes dialer-proxy, and where landing nodes land in the
 * node list and in proxy groups. landing() makes a node whose default socks5 body carries its own
 * name key, and proxyNamed finds a proxy by name in the generated JSON.
 */
#include <gtest/gtest.h>

#include "profile/profile_patcher.h"
#include "profile_test_support.h"

using namespace profile_test;
using nlohmann::ordered_json;
using Keys = std::vector<std::string>;

namespace {

// The default body's "name: ignored" lets tests show that the node's own name replaces the body's
// name key.
LandingNode landing(const char* name, const char* relay = "", const char* position = "end",
                    const char* after = "",
                    const char* yaml = "type: socks5\nserver: 203.0.113.7\nport: 1080\nname: ignored") {
    return LandingNode{QString::fromUtf8(name), QString::fromUtf8(yaml), QString::fromUtf8(relay),
                       QString::fromUtf8(position), QString::fromUtf8(after)};
}

// The returned pointer refers into profile and is valid only while it lives. value("name", "")
// tolerates proxies without a name; the result is nullptr when none matches.
const ordered_json* proxyNamed(const ordered_json& profile, const std::string& name) {
    for (const auto& proxy : profile["proxies"])
        if (proxy.value("name", "") == name)
            return &proxy;
    return nullptr;
}

// landing.yaml has five proxies, so the two usable landing nodes become proxies 5 and 6. The
// broken YAML, the empty port, the blank server and the list-shaped body are all skipped.
TEST(ProfileLandingTest, UsableNodesAreAddedWithTheirNameAndRelay) {
    const QList<LandingNode> nodes{
        landing("L-ok", "🇭🇰 香港 01 IEPL"),
        landing("L-broken-yaml", "", "end", "", "type: [ss\nserver: x"),
        landing("L-no-port", "", "end", "", "type: ss\nserver: x.example.com\nport:"),
        landing("L-blank-server", "", "end", "", "type: ss\nserver: '  '\nport: 1"),
        landing("L-list", "", "end", "", "- type: ss"),
        landing("L-direct"),
    };
    const auto p = build(fixture(QStringLiteral("landing.yaml")), {}, nodes);
    const auto j = json(p);
    // ASSERT guards indexes 5 and 6.
    ASSERT_EQ(j["proxies"].size(), 7u);
    // The body's key order is kept, with the name written in the slot of the body's own name key.
    // dialer-proxy is appended only when a relay is set.
    EXPECT_EQ(
        j["proxies"][5].dump(),
        R"({"type":"socks5","server":"203.0.113.7","port":1080,"name":"L-ok","dialer-proxy":"🇭🇰 香港 01 IEPL"})");
    EXPECT_EQ(j["proxies"][6].dump(),
              R"({"type":"socks5","server":"203.0.113.7","port":1080,"name":"L-direct"})");
    EXPECT_EQ(p.nodes.mid(5), qlist({"L-ok", "L-direct"}));
    // Skipped nodes must be absent from the node list and from every group's members.
    for (const auto& skipped : {"L-broken-yaml", "L-no-port", "L-blank-server", "L-list"}) {
        EXPECT_FALSE(p.nodes.contains(QString::fromUtf8(skipped))) << skipped;
        for (const auto& group : p.groups)
            EXPECT_FALSE(group.members.contains(QString::fromUtf8(skipped))) << skipped;
    }

    // The proxies key is written even when the subscription has none.
    const auto bare = json(build(QStringLiteral("mode: rule\n"), {}, {landing("solo")}));
    EXPECT_EQ(bare["proxies"].size(), 1u);
}

TEST(ProfileLandingTest, RelaysResolveByTagAmongSubscriptionNodesOnly) {
    struct Case {
        const char* relay;
        const char* expected; // "" = no dialer-proxy
    };
    const Case cases[] = {
        {"🇭🇰 香港 01 IEPL", "🇭🇰 香港 01 IEPL"},        // exact
        {"🇯🇵 日本 01 Standard", "🇯🇵 日本 01 Premium"}, // tag changed
        {"🇯🇵 日本 01", "🇯🇵 日本 01 Premium"},          // tag added by the provider
        {"🇸🇬 新加坡 C", ""}, // "新加坡 A" and "新加坡 B" both strip alike: ambiguous
        {"L-first", ""},     // another landing node is never a relay
        {"Nowhere", ""},
    };
    // Each case builds a fresh profile with L-first present, so a relay naming another landing
    // node can be tested. Relays resolve by tag among subscription nodes only. An ambiguous tag
    // match gives no dialer-proxy rather than a guess.
    for (const auto& c : cases) {
        const auto j = json(build(fixture(QStringLiteral("landing.yaml")), {},
                                  {landing("L-first"), landing("L-test", c.relay)}));
        const auto* node = proxyNamed(j, "L-test");
        ASSERT_NE(node, nullptr) << c.relay;
        // An empty expected string means the key must be missing.
        if (*c.expected)
            EXPECT_EQ(node->value("dialer-proxy", ""), c.expected) << c.relay;
        else
            EXPECT_FALSE(node->contains("dialer-proxy")) << c.relay;
    }
}

TEST(ProfileLandingTest, PlacementInNodesAndSelectGroups) {
    const QList<LandingNode> nodes{
        landing("L-end"),
        landing("L-top", "", "top"),
        landing("L-after-jp", "", "after", "🇯🇵 日本 01 Old"), // anchor found by tag
        landing("L-after-hk", "", "after", "🇭🇰 香港 01 IEPL"),
        landing("L-after-hk2", "", "after", "🇭🇰 香港 01 IEPL"),
        landing("L-after-missing", "", "after", "Gone"),
        landing("L-after-group", "", "after", "Auto"), // group names are not anchors
    };
    // Anchors resolve by tag among subscription nodes. The missing anchor and the group name
    // "Auto" fail, so those nodes go to the end after L-end, in list order.
    const auto p = build(fixture(QStringLiteral("landing.yaml")), {}, nodes);
    EXPECT_EQ(p.nodes, qlist({"L-top", "🇭🇰 香港 01 IEPL", "L-after-hk", "L-after-hk2", "🇭🇰 香港 02 IEPL",
                              "🇯🇵 日本 01 Premium", "L-after-jp", "🇸🇬 新加坡 A", "🇸🇬 新加坡 B", "L-end",
                              "L-after-missing", "L-after-group"}));
    // First select group: its own members, then every node it lacked, placed with top allowed.
    EXPECT_EQ(p.groups[0].members,
              qlist({"L-top", "Auto", "🇭🇰 香港 01 IEPL", "L-after-hk", "L-after-hk2", "🇭🇰 香港 02 IEPL",
                     "🇯🇵 日本 01 Premium", "L-after-jp", "🇸🇬 新加坡 A", "🇸🇬 新加坡 B", "L-end",
                     "L-after-missing", "L-after-group"}));
    // Non-select groups are left alone.
    EXPECT_EQ(p.groups[1].members, qlist({"🇭🇰 香港 01 IEPL", "🇯🇵 日本 01 Premium"}));
    // Later select groups get only the landing nodes; "top" ones go to the end there.
    EXPECT_EQ(p.groups[2].members, qlist({"Proxy", "🇯🇵 日本 01 Premium", "L-after-jp", "L-end", "L-top",
                                          "L-after-hk", "L-after-hk2", "L-after-missing", "L-after-group"}));
    // The written proxy-groups entry must match the patcher's group members.
    const auto j = json(p);
    EXPECT_EQ(strings(j["proxy-groups"][2]["proxies"]),
              (Keys{"Proxy", "🇯🇵 日本 01 Premium", "L-after-jp", "L-end", "L-top", "L-after-hk",
                    "L-after-hk2", "L-after-missing", "L-after-group"}));
}

// With one proxy and no groups, the main group falls back to GLOBAL, "top" still puts L before a,
// and no groups are created.
TEST(ProfileLandingTest, WithoutSelectGroupLandingNodesOnlyJoinProxiesAndNodes) {
    const auto p =
        build(QStringLiteral("proxies:\n  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm, "
                             "password: p}\n"),
              {}, {landing("L", "a", "top")});
    EXPECT_EQ(p.mainGroup, QStringLiteral("GLOBAL"));
    EXPECT_EQ(p.nodes, qlist({"L", "a"}));
    EXPECT_TRUE(p.groups.isEmpty());
}

} // namespace
