/*
 * Tests ProfilePatcher::build end to end. Each case feeds subscription YAML, often the basic.yaml
 * fixture, through the profile_test helpers. It then parses the emitted text back as
 * order-preserving JSON and checks key order, values and the PatchedProfile lists. The cases show
 * the following: subscription keys keep their places; ports, LAN access, controller, mode and log
 * level are overwritten; keys that open listeners or change the host are dropped; provider paths
 * are confined; landing nodes are placed into select groups. build and buildUnchecked call the
 * same builder, but only build writes its output for the schema check, so inputs the core would
 * itself reject go through buildUnchecked.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "profile/profile_patcher.h"
#include "profile_test_support.h"

using namespace profile_test;
using nlohmann::ordered_json;
using Keys = std::vector<std::string>;

namespace {

// With allow-lan off, the subscription's existing keys keep their order, and the patcher's
// additions (mixed-port, external-controller-cors) come after them.
TEST(ProfilePatcherTest, OverwrittenKeysKeepTheirPlaceAndNewKeysFollowInStepOrder) {
    const auto off = json(build(fixture(QStringLiteral("basic.yaml"))));
    EXPECT_EQ(keys(off),
              (Keys{"allow-lan", "mode", "log-level", "external-controller", "secret", "dns", "proxies",
                    "proxy-groups", "rules", "mixed-port", "external-controller-cors"}));

    // With LAN access and tun on, bind-address and lan-allowed-ips are inserted right after the
    // existing allow-lan rather than at the end, and tun is appended last.
    const auto on = json(build(fixture(QStringLiteral("basic.yaml")), {}, {}, 7890, QStringLiteral("rule"),
                               true, {.allowLan = true}));
    EXPECT_EQ(keys(on), (Keys{"allow-lan", "bind-address", "lan-allowed-ips", "mode", "log-level",
                              "external-controller", "secret", "dns", "proxies", "proxy-groups", "rules",
                              "mixed-port", "external-controller-cors", "tun"}));

    // A subscription holding only proxies shows the step order itself: every patched key is new,
    // so they all follow proxies in the order the patcher writes them.
    const auto fresh = json(build(QStringLiteral("proxies: []\n"), {}, {}, 7890, QStringLiteral("global"),
                                  false, {.allowLan = true}));
    EXPECT_EQ(keys(fresh),
              (Keys{"proxies", "mixed-port", "allow-lan", "bind-address", "lan-allowed-ips",
                    "external-controller", "secret", "external-controller-cors", "mode", "log-level"}));
}

TEST(ProfilePatcherTest, PortsLanAccessAndControllerSettings) {
    // A mixed port of 0 is written as 0, not replaced by a default; controllerPort and secret end
    // up in external-controller and secret.
    const auto p = build(fixture(QStringLiteral("basic.yaml")), {}, {}, 0, QStringLiteral("global"), false,
                         {.allowLan = true, .controllerPort = 43210, .secret = QStringLiteral("s3cr3t")});
    const auto j = json(p);
    EXPECT_EQ(j["mixed-port"], 0);
    EXPECT_EQ(j["allow-lan"], true);
    // With LAN access on, the core binds on every address and the allowed-source list below limits
    // who may connect.
    EXPECT_EQ(j["bind-address"], "*");
    // The allowed list is fixed and ordered: loopback, the private ranges, shared address space
    // and link-local for IPv4, then loopback, unique-local and link-local for IPv6.
    EXPECT_EQ(strings(j["lan-allowed-ips"]),
              (Keys{"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
                    "169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10"}));
    // Legacy per-protocol ports, lan-disallowed-ips, the TLS controller and the web UI key must be
    // absent from the output.
    for (const char* gone :
         {"port", "socks-port", "redir-port", "lan-disallowed-ips", "external-controller-tls", "external-ui"})
        EXPECT_FALSE(j.contains(gone)) << gone;
    // The controller listens on loopback only, at the port given in the options.
    EXPECT_EQ(j["external-controller"], "127.0.0.1:43210");
    EXPECT_EQ(j["secret"], "s3cr3t");
    EXPECT_EQ(j["mode"], "global");
    EXPECT_EQ(j["log-level"], "warning");
    const auto& cors = j["external-controller-cors"];
    EXPECT_EQ(keys(cors), (Keys{"allow-origins", "allow-private-network"}));
    ASSERT_EQ(cors["allow-origins"].size(), 1u);
    // The single allowed origin is checked only for shape, an http scheme and a host under the
    // reserved .invalid domain, so its exact name is not pinned.
    const std::string origin = cors["allow-origins"][0];
    EXPECT_TRUE(origin.starts_with("http://"));
    EXPECT_TRUE(origin.ends_with(".invalid"));
    EXPECT_EQ(cors["allow-private-network"], false);

    // The PatchedProfile fields mirror what was written, so callers can reach the controller
    // without reparsing the text.
    EXPECT_EQ(p.mixedPort, 0);
    EXPECT_EQ(p.controller, QStringLiteral("127.0.0.1:43210"));
    EXPECT_EQ(p.secret, QStringLiteral("s3cr3t"));
}

// Every other way to reach or serve the controller is stripped: unix socket, named pipe, TLS
// listener, UI download settings and the DoH endpoint.
TEST(ProfilePatcherTest, EveryControllerSideDoorIsRemoved) {
    const auto j = json(build(QStringLiteral(
        "external-controller-unix: /tmp/c.sock\nexternal-controller-pipe: \\\\.\\pipe\\c\n"
        "external-controller-tls: 0.0.0.0:9443\nexternal-ui: ui\nexternal-ui-url: http://x/ui.zip\n"
        "external-ui-name: xd\nexternal-doh-server: /dns-query\n")));
    // The input had no proxies, yet an empty proxies list is appended after the patched keys.
    EXPECT_EQ(keys(j), (Keys{"mixed-port", "allow-lan", "external-controller", "secret",
                             "external-controller-cors", "mode", "log-level", "proxies"}));
}

// Each key below adds a listener, tunnel, inbound server, credential, system change or TLS
// setting. The patcher removes each one, whether it appears alone or together with all the others.
TEST(ProfilePatcherTest, NothingOfTheSubscriptionListensOnOrChangesThisMachine) {
    struct Case {
        const char* key;
        const char* yaml;
    };
    const Case cases[] = {
        {"listeners", "listeners:\n  - {name: open, type: mixed, port: 7777, listen: 0.0.0.0}\n"
                      "  - {name: t, type: tun, stack: system, auto-route: true}\n"},
        {"tunnels", "tunnels:\n  - tcp/udp,0.0.0.0:6553,8.8.8.8:53,a\n"},
        {"tproxy-port", "tproxy-port: 7893\n"},
        {"redir-port", "redir-port: 7892\n"},
        {"ss-config", "ss-config: ss://aes-128-gcm:p@0.0.0.0:8388\n"},
        {"vmess-config", "vmess-config: vmess://b831381d-6324-4d53-ad4f-8cda48b30811@0.0.0.0:1234\n"},
        {"tuic-server", "tuic-server: {enable: true, listen: 0.0.0.0:4443, token: [t]}\n"},
        {"authentication", "authentication: ['user:pass']\n"},
        {"skip-auth-prefixes", "skip-auth-prefixes: [0.0.0.0/0]\n"},
        {"iptables", "iptables: {enable: true, inbound-interface: eth0}\n"},
        {"ntp", "ntp: {enable: true, write-to-system: true, server: time.example, port: 123}\n"},
        {"tls", "tls: {certificate: ./c.pem, private-key: ./c.key}\n"},
    };
    // The expected output: the subscription's mode, dns, proxies and rules keep their relative
    // order, the patched keys follow, and no case key survives.
    const Keys rest{"mode",
                    "dns",
                    "proxies",
                    "rules",
                    "mixed-port",
                    "allow-lan",
                    "external-controller",
                    "secret",
                    "external-controller-cors",
                    "log-level"};
    // all collects every case's YAML so that the final build checks removing them together in one
    // document.
    std::string all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        all += c.yaml;
        // The case key sits between mode and dns, so its removal must not move its neighbours out
        // of order.
        const auto j =
            json(build(QStringLiteral("mode: rule\n") + QString::fromUtf8(c.yaml) +
                       QStringLiteral("dns: {enable: true}\nproxies: []\nrules: ['MATCH,DIRECT']\n")));
        EXPECT_EQ(keys(j), rest);
    }
    // Here the combined block follows dns instead; the expected order is still rest, because only
    // the case keys disappear.
    const auto j =
        json(build(QStringLiteral("mode: rule\ndns: {enable: true}\n") + QString::fromStdString(all) +
                   QStringLiteral("proxies: []\nrules: ['MATCH,DIRECT']\n")));
    EXPECT_EQ(keys(j), rest);
}

// Without options LAN access is off: allow-lan is written false, and all three LAN keys are
// removed even if the subscription set them.
TEST(ProfilePatcherTest, AllowLanOffRemovesLanKeys) {
    const auto j = json(build(fixture(QStringLiteral("basic.yaml"))));
    EXPECT_EQ(j["allow-lan"], false);
    EXPECT_FALSE(j.contains("bind-address"));
    EXPECT_FALSE(j.contains("lan-allowed-ips"));
    EXPECT_FALSE(j.contains("lan-disallowed-ips"));
}

// Dropping dns.listen and setting fake-ip-range only apply to a dns mapping. A missing dns is not
// created, and a dns that is a list passes through as written.
TEST(ProfilePatcherTest, DnsListenAndFakeIpRangeOnlyWithDnsMap) {
    struct Case {
        const char* subscription;
        bool drop;
        const char* range;
        const char* expectedDns; // compact JSON of dns, or "" when absent
        // False marks a subscription that the core's schema would reject, so the case goes through
        // buildUnchecked.
        bool validConfig = true;
    };
    // Case 1 has listen removed and its range replaced. Case 2 has no drop and an empty range, so
    // dns is left as given. Case 3 gains the range after enable. Case 4 gets no dns. Case 5's list
    // is kept.
    const Case cases[] = {
        {"dns: {enable: true, listen: ':53', fake-ip-range: 198.18.0.1/16}\n", true, "198.19.0.1/16",
         R"({"enable":true,"fake-ip-range":"198.19.0.1/16"})"},
        {"dns: {enable: true, listen: ':53'}\n", false, "", R"({"enable":true,"listen":":53"})"},
        {"dns: {enable: true}\n", false, "198.19.0.1/16",
         R"({"enable":true,"fake-ip-range":"198.19.0.1/16"})"},
        {"proxies: []\n", true, "198.19.0.1/16", ""},
        {"dns: [a, b]\n", true, "198.19.0.1/16", R"(["a","b"])", false},
    };
    for (const auto& c : cases) {
        const auto builder = c.validConfig ? build : buildUnchecked;
        const auto j =
            json(builder(QString::fromUtf8(c.subscription), {}, {}, 7890, QStringLiteral("rule"), false,
                         {.dropDnsListen = c.drop, .fakeIpRange = QString::fromUtf8(c.range)}));
        if (*c.expectedDns)
            EXPECT_EQ(j["dns"].dump(), c.expectedDns) << c.subscription;
        else
            EXPECT_FALSE(j.contains("dns")) << c.subscription;
    }
}

TEST(ProfilePatcherTest, RootThatIsNotAMappingOrNotYamlFails) {
    const QString notProfile = QStringLiteral("订阅内容不是有效的 clash 配置");
    // The empty document and ~ both load as null, which is reported as not a mapping rather than
    // as an empty profile.
    for (const char* text : {"- a\n- b\n", "just-a-word", "", "42", "~"}) {
        try {
            ProfilePatcher::build(QString::fromUtf8(text), {}, {}, 7890, QStringLiteral("rule"), false);
            // ADD_FAILURE records a non-fatal failure, so the remaining inputs still run after a
            // missing throw.
            ADD_FAILURE() << "no error for " << text;
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), notProfile) << text;
        }
    }
    // Each entry pairs YAML that fails to load with a fragment of the parser's reason: unclosed
    // flow sequence, duplicate key, undefined alias, an anchor that contains itself, and a merge
    // key whose value is a scalar.
    struct Broken {
        const char* text;
        const char* reason;
    };
    const Broken broken[] = {
        {"proxies: [a, b\nrules: []\n", "flow sequence without a closing bracket"},
        {"a: 1\na: 2\n", "duplicate key \"a\""},
        {"a: *nowhere\n", "anchor is not defined"},
        {"a: &x [*x]\n", "contains it"},
        {"<<: 5\n", "map merge requires map or sequence of maps"},
    };
    for (const auto& b : broken) {
        try {
            ProfilePatcher::build(QString::fromUtf8(b.text), {}, {}, 7890, QStringLiteral("rule"), false);
            ADD_FAILURE() << "no error for " << b.text;
        } catch (const FormatException& e) {
            EXPECT_NE(e.message(), notProfile);
            // Load errors carry their position first and never reuse the not-a-profile message, so
            // the two failures can be told apart.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("error at line"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(b.reason))) << e.message().toStdString();
        }
    }
}

// basic.yaml gives three nodes in file order and three groups; the first select group becomes
// mainGroup.
TEST(ProfilePatcherTest, NodeListGroupsAndMainGroup) {
    const auto p = build(fixture(QStringLiteral("basic.yaml")));
    EXPECT_EQ(p.nodes, qlist({"🇭🇰 香港 01 IEPL", "🇯🇵 日本 01", "US Node"}));
    EXPECT_EQ(p.mainGroup, QStringLiteral("节点选择"));
    ASSERT_EQ(p.groups.size(), 3);
    // The first select group gets every node it lacked, in node order; later ones only landing nodes.
    EXPECT_EQ(p.groups[0], (GroupInfo{QStringLiteral("节点选择"), QStringLiteral("select"),
                                      qlist({"自动选择", "🇭🇰 香港 01 IEPL", "🇯🇵 日本 01", "US Node"})}));
    // The url-test group keeps exactly its own members: filling with subscription nodes only
    // happens for the first select group.
    EXPECT_EQ(p.groups[1], (GroupInfo{QStringLiteral("自动选择"), QStringLiteral("url-test"),
                                      qlist({"🇭🇰 香港 01 IEPL", "🇯🇵 日本 01"})}));
    EXPECT_EQ(p.groups[2], (GroupInfo{QStringLiteral("流媒体"), QStringLiteral("select"),
                                      qlist({"节点选择", "US Node"})}));
    // The written proxy-groups entry matches groups[0].members, so the lists and the text agree.
    const auto j = json(p);
    EXPECT_EQ(strings(j["proxy-groups"][0]["proxies"]),
              (Keys{"自动选择", "🇭🇰 香港 01 IEPL", "🇯🇵 日本 01", "US Node"}));
    // Non-ASCII text is written as itself.
    EXPECT_NE(p.text.find("\"🇭🇰 香港 01 IEPL\""), std::string::npos);
}

// mainGroup falls back to GLOBAL here. Group entries that are not mappings (the 7) or have no name
// (the select entry) do not appear in groups, which leaves only the url-test group.
TEST(ProfilePatcherTest, WithoutSelectGroupTheMainGroupIsGlobal) {
    const auto p = buildUnchecked(
        QStringLiteral("proxies:\n  - {name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm, "
                       "password: p}\nproxy-groups:\n  - {name: auto, type: url-test, proxies: [a], "
                       "url: 'http://x/204', interval: 300}\n  - 7\n  - {type: select, proxies: [a]}\n"));
    EXPECT_EQ(p.mainGroup, QStringLiteral("GLOBAL"));
    ASSERT_EQ(p.groups.size(), 1);
    EXPECT_EQ(p.groups[0].type, QStringLiteral("url-test"));

    // A group without a type is reported as select, yet it still does not become mainGroup, which
    // stays GLOBAL.
    const auto untyped = buildUnchecked(QStringLiteral("proxy-groups:\n  - {name: g, proxies: [DIRECT]}\n"));
    ASSERT_EQ(untyped.groups.size(), 1);
    EXPECT_EQ(untyped.groups[0].type, QStringLiteral("select"));
    EXPECT_EQ(untyped.mainGroup, QStringLiteral("GLOBAL"));
}

// With tun on, the subscription's tun mapping is replaced whole at its own position. The new
// mapping enables tun on the gvisor stack with auto-route, interface detection and port-53 DNS
// hijack, takes strict-route from the options and takes the bypass plan's ranges as route
// exclusions.
TEST(ProfilePatcherTest, TunSectionReplacesTheSubscriptionsAndCarriesExcludedRanges) {
    const QString sub = QStringLiteral("tun: {enable: false, stack: system, device: utun9}\nproxies: []\n");
    // A plan built from these two ranges with the LAN flag off excludes exactly those two, in the
    // given order.
    const BypassPlan plan =
        BypassPlan::build({QStringLiteral("192.168.5.0/24"), QStringLiteral("fd00::/8")}, {}, false);
    const auto j =
        json(build(sub, {}, {}, 7890, QStringLiteral("rule"), true, {.bypass = plan, .strictRoute = true}));
    EXPECT_EQ(j["tun"].dump(),
              R"({"enable":true,"stack":"gvisor","auto-route":true,"auto-detect-interface":true,)"
              R"("strict-route":true,"dns-hijack":["any:53"],)"
              R"("route-exclude-address":["192.168.5.0/24","fd00::/8"]})");
    EXPECT_EQ(keys(j).front(), "tun"); // replaced in place

    // Without a plan, route-exclude-address is left out and strict-route is written false.
    const auto plain = json(build(sub, {}, {}, 7890, QStringLiteral("rule"), true));
    EXPECT_EQ(plain["tun"].dump(),
              R"({"enable":true,"stack":"gvisor","auto-route":true,"auto-detect-interface":true,)"
              R"("strict-route":false,"dns-hijack":["any:53"]})");
    // With tun off, the subscription's tun section is removed entirely rather than kept disabled.
    EXPECT_FALSE(json(build(sub)).contains("tun"));
}

// Every provider path, whether traversal, absolute or Windows-style, is rewritten to a file under
// ./providers/ that is named from the requested path. In these cases the requested extension
// (.json, .mrs) survives.
TEST(ProfilePatcherTest, ProviderPathsAreConfinedToTheProvidersFolder) {
    const auto j = json(build(QStringLiteral(
        "proxy-providers:\n"
        "  evil: {type: http, url: 'https://p.example/sub', path: ../settings.json, interval: 3600}\n"
        "  nested: {type: file, path: /etc/passwd}\n"
        "  plain: {type: http, url: 'https://p.example/b', interval: 3600}\n"
        "rule-providers:\n"
        "  ads: {type: http, behavior: domain, url: 'https://r.example/ads.mrs', path: ./ruleset/ads.mrs, "
        "format: mrs, interval: 86400}\n"
        "  odd: {type: http, behavior: domain, url: 'https://r.example/x', path: "
        "'C:\\Users\\x\\landing_nodes.json'}\n")));
    const auto& proxyProviders = j["proxy-providers"];
    const std::string evil = proxyProviders["evil"]["path"];
    const std::string nested = proxyProviders["nested"]["path"];
    EXPECT_TRUE(evil.starts_with("./providers/")) << evil;
    EXPECT_TRUE(evil.ends_with(".json")) << evil;
    EXPECT_EQ(evil.find(".."), std::string::npos);
    // Different requested paths map to different files, so two providers cannot overwrite each
    // other.
    EXPECT_NE(evil, nested);
    EXPECT_TRUE(nested.starts_with("./providers/")) << nested;
    // The rewritten path keeps its original place among the provider's keys.
    EXPECT_EQ(keys(proxyProviders["evil"]), (Keys{"type", "url", "path", "interval"}));
    // A provider without a path gets none added.
    EXPECT_FALSE(proxyProviders["plain"].contains("path"));
    const std::string ads = j["rule-providers"]["ads"]["path"];
    EXPECT_TRUE(ads.starts_with("./providers/") && ads.ends_with(".mrs")) << ads;
    const std::string odd = j["rule-providers"]["odd"]["path"];
    EXPECT_TRUE(odd.starts_with("./providers/") && odd.ends_with(".json")) << odd;
    EXPECT_EQ(odd.find('\\'), std::string::npos);
    // The same requested path always lands in the same file, so downloads survive a rebuild.
    EXPECT_EQ(ProfilePatcher::_providerPath("../settings.json"), evil);
}

TEST(ProfilePatcherTest, TypedScalarsAndMergeKeysSurviveTheRoundTrip) {
    const auto p = build(fixture(QStringLiteral("scalars.yaml")));
    const std::string& text = p.text;
    const auto start = text.find("\"x-scalars\":");
    ASSERT_NE(start, std::string::npos);
    // The slice runs from the x-scalars key to the brace just before rules, so it relies on rules
    // directly following x-scalars in the compact text.
    const std::string scalars = text.substr(start, text.find("},\"rules\"") - start + 1);
    EXPECT_EQ(scalars,
              R"("x-scalars":{"plain":"hello","quoted-int":"42","single-quoted-bool":"true","int":42,)"
              R"("negative":-17,"plus":5,"leading-zero":7,"big":123456789012345678901234567890,"hex":31,)"
              R"("octal":15,"float":1.50,"exp":1e5,"dot":0.5,"yes-word":"yes","on-word":"on",)"
              R"("bools":[true,true,true,false,false,false],"nulls":[null,null,null,null],"empty":null,)"
              R"("text-number":"1_000","version":"1.2.3","unicode":"雪 ❄ é","escaped":"a\"b\\c\nd\te"})");
    // The merge key is resolved: merged settings are present, explicit keys win, no "<<" survives.
    const auto j = json(p);
    // Compared as one compact dump, so both the key order after merging and the values are pinned.
    EXPECT_EQ(j["proxies"][0].dump(), R"({"type":"ss","cipher":"aes-256-gcm","udp":false,"name":"merged",)"
                                      R"("server":"m.example.com","port":8388,"password":"123"})");
    // Searched in the raw text, so no merge key survives anywhere in the profile, not only in
    // proxies.
    EXPECT_EQ(text.find("<<"), std::string::npos);
}

// Without custom rules or a bypass plan the rules list is written unchanged, including entries
// that are numbers or mappings.
TEST(ProfilePatcherTest, WithoutCustomRulesAndPlanTheRulesStayAsTheyAre) {
    const auto j =
        json(buildUnchecked(QStringLiteral("rules:\n  - MATCH,DIRECT\n  - 42\n  - {odd: entry}\n")));
    EXPECT_EQ(j["rules"].dump(), R"(["MATCH,DIRECT",42,{"odd":"entry"}])");
}

} // namespace

namespace {

// The start-up's read of the cached subscription builds the lists only: the same lists as a full
// build (landing nodes placed), no runtime profile text.
TEST(ProfilePatcherTest, AListsOnlyBuildGivesTheSameListsWithoutTheText) {
    const QString subscription = fixture(QStringLiteral("basic.yaml"));
    // A landing node with its YAML body, placed at the end with no anchor.
    const QList<LandingNode> landing{LandingNode{QStringLiteral("L-1"),
                                                 QStringLiteral("type: ss\nserver: l.example\nport: 1\n"
                                                                "cipher: aes-128-gcm\npassword: p"),
                                                 QString(), QStringLiteral("end"), QString()}};
    const PatchedProfile full = buildUnchecked(subscription, {}, landing);
    // Only withText differs from the default options, so any difference in the lists would come
    // from skipping the text.
    ProfileBuildOptions listsOnly;
    listsOnly.withText = false;
    const PatchedProfile lists =
        buildUnchecked(subscription, {}, landing, 7890, QStringLiteral("rule"), false, listsOnly);
    ASSERT_FALSE(full.text.empty());
    EXPECT_TRUE(lists.text.empty());
    EXPECT_TRUE(full.nodes.contains(QStringLiteral("L-1")));
    EXPECT_EQ(lists.nodes, full.nodes);
    EXPECT_EQ(lists.mainGroup, full.mainGroup);
    ASSERT_EQ(lists.groups.size(), full.groups.size());
    // Names and members are compared per group; the group type is not part of this check.
    for (qsizetype i = 0; i < full.groups.size(); ++i) {
        EXPECT_EQ(lists.groups[i].name, full.groups[i].name);
        EXPECT_EQ(lists.groups[i].members, full.groups[i].members);
    }
}

// Names of every UTF-8 length reach the groups of the profile and the lists unchanged; a landing
// node's name that UTF-8 cannot carry as it is (an unpaired surrogate) is written the same way as
// the node's own name, so the group still names the node.
TEST(ProfilePatcherTest, GroupMembersKeepEveryCharacterOfTheirNames) {
    // One name for each UTF-8 byte length (one, two, three and four bytes), plus a mix. The mixed
    // name is the only one listed in the group.
    const char* const names[] = {"a 1", "Zürich ß", "香港 01", "🇭🇰 HK", "é🇯🇵x"};
    std::string yaml = "proxies:\n";
    for (const char* name : names)
        yaml += std::string("  - {name: \"") + name +
                "\", type: ss, server: s, port: 1, cipher: aes-128-gcm, "
                "password: p}\n";
    // main lists only the mixed name, so the other four nodes are appended after it in node order,
    // and the landing node comes last.
    yaml += "proxy-groups:\n  - {name: main, type: select, proxies: [\"" + std::string(names[4]) + "\"]}\n";
    // A lone high surrogate cannot be encoded in UTF-8. The test only requires the group member to
    // equal however the proxy's name was written.
    const QString lone = QStringLiteral("L") + QChar(char16_t(0xD800)) + QStringLiteral("x");
    const QList<LandingNode> landing{LandingNode{lone,
                                                 QStringLiteral("type: ss\nserver: l.example\nport: 1\n"
                                                                "cipher: aes-128-gcm\npassword: p"),
                                                 QString(), QStringLiteral("end"), QString()}};
    const PatchedProfile p = buildUnchecked(QString::fromStdString(yaml), {}, landing);
    const auto j = json(p);
    const auto members = strings(j["proxy-groups"][0]["proxies"]);
    // Six members: the one listed, the four added nodes, and the landing node.
    ASSERT_EQ(members.size(), 6U);
    EXPECT_EQ(members[0], names[4]);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(members[i + 1], names[i]);
    // The landing node is the sixth proxy, and its member entry must be spelled exactly like its
    // proxy name.
    EXPECT_EQ(members[5], j["proxies"][5]["name"].get<std::string>());
    ASSERT_EQ(p.groups.size(), 1);
    EXPECT_EQ(p.groups[0].members.mid(0, 5), qlist({names[4], names[0], names[1], names[2], names[3]}));
    // The list form ends with the same landing-node name as nodes.
    EXPECT_EQ(p.groups[0].members[5], p.nodes.last());
}

// A select group's own members keep their order and places (a name given twice stays twice),
// members that are numbers are written as names, and the landing node goes where its user put it,
// whether the group listed it already or gains it.
TEST(ProfilePatcherTest, SelectGroupsKeepTheirOwnMembersAroundThePlacedLandingNode) {
    const std::string yaml =
        "proxies:\n"
        "  - {name: \"香港 01\", type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}\n"
        "  - {name: a 1, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}\n"
        "proxy-groups:\n"
        "  - {name: main, type: select, proxies: [\"香港 01\", 7, \"香港 01\"]}\n"
        "  - {name: other, type: select, proxies: [7.5, a 1, DIRECT]}\n"
        "  - {name: third, type: select, proxies: [Land, \"香港 01\", Land]}\n";
    // Placement after with anchor a 1: in each group that holds a 1, the landing node goes right
    // after it.
    const QList<LandingNode> landing{LandingNode{QStringLiteral("Land"),
                                                 QStringLiteral("type: ss\nserver: l.example\nport: 1\n"
                                                                "cipher: aes-128-gcm\npassword: p"),
                                                 QString(), QStringLiteral("after"), QStringLiteral("a 1")}};
    const PatchedProfile p = buildUnchecked(QString::fromStdString(yaml), {}, landing);
    const auto j = json(p);
    // main keeps its duplicate and the numeric 7, gains the missing a 1 as the first select group,
    // then Land after it. In other, 7.5 becomes text and Land lands between a 1 and DIRECT. In
    // third, both Land entries collapse into one.
    const std::vector<std::vector<std::string>> expected = {
        {"香港 01", "7", "香港 01", "a 1", "Land"},
        {"7.5", "a 1", "Land", "DIRECT"},
        {"香港 01", "Land"}, // no anchor in the group: at the end
    };
    ASSERT_EQ(p.groups.size(), 3);
    // Each group is checked both in the written text and in the PatchedProfile lists.
    for (std::size_t g = 0; g < expected.size(); ++g) {
        EXPECT_EQ(strings(j["proxy-groups"][g]["proxies"]), expected[g]) << g;
        QStringList members;
        for (const auto& name : expected[g])
            members << QString::fromStdString(name);
        EXPECT_EQ(p.groups[qsizetype(g)].members, members) << g;
    }
}

} // namespace
