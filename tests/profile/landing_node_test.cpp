/*
 * Tests the landing-node model, in which each node has a name, a raw YAML body, a relay, a
 * position and an anchor. LandingNodesFile saves the list as landing_nodes.json in a data
 * directory and loads it leniently. copyWith replaces the anchor or relay. yamlComplete and
 * _filled decide whether a body is usable. landingTemplates and landingProtocolOf map bodies to
 * protocol templates, and LandingPosition::normalize restricts the position text. placeLanding
 * reorders node names so landing nodes sit where their position asks. TempDataDir gives each test
 * its own directory.
 */
#include <QFile>
#include <gtest/gtest.h>

#include "profile/landing_node.h"
#include "profile/profile_yaml.h"
#include "profile_test_support.h"
#include "temp_data_dir.h"

using profile_test::qlist;

namespace {

// Builds a node with a fixed "type: ss" body and an empty relay. Constructor order is name, body,
// relay, position, anchor.
LandingNode node(const char* name, const char* position = "end", const char* after = "") {
    return LandingNode{QString::fromUtf8(name), QStringLiteral("type: ss"), QString(),
                       QString::fromUtf8(position), QString::fromUtf8(after)};
}

// The first node uses every field. The second has position "end" and no anchor, and is written
// without position and after keys yet still loads back equal.
TEST(LandingNodeTest, FileRoundTripAndKeyOrder) {
    TempDataDir dir;
    const QList<LandingNode> nodes{
        LandingNode{QStringLiteral("我的落地"), QStringLiteral("type: ss\nserver: x\nport: 1"),
                    QStringLiteral("🇭🇰 香港 01"), QStringLiteral("after"), QStringLiteral("🇭🇰 香港 01")},
        LandingNode{QStringLiteral("plain"), QStringLiteral("type: http"), QString(), QStringLiteral("end"),
                    QString()},
    };
    LandingNodesFile::save(dir.path(), nodes);
    EXPECT_EQ(
        dir.read(QStringLiteral("landing_nodes.json")).toStdString(),
        R"([{"name":"我的落地","rawYaml":"type: ss\nserver: x\nport: 1","relay":"🇭🇰 香港 01",)"
        R"("position":"after","after":"🇭🇰 香港 01"},{"name":"plain","rawYaml":"type: http","relay":""}])");
    // load returns an optional list, and equality compares every field.
    EXPECT_EQ(LandingNodesFile::load(dir.path()), nodes);
    // Saving replaces the whole file and leaves no temporary file behind.
    LandingNodesFile::save(dir.path(), {});
    EXPECT_EQ(dir.read(QStringLiteral("landing_nodes.json")), QByteArray("[]"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("landing_nodes.json")});
}

// A missing file, a non-array top level, truncated JSON and nesting 200 levels deep all make load
// return nothing, rather than an empty list.
TEST(LandingNodeTest, ReadingTolerantlyAndSkippingIncompleteEntries) {
    TempDataDir dir;
    EXPECT_FALSE(LandingNodesFile::load(dir.path())); // missing
    dir.write(QStringLiteral("landing_nodes.json"), "{\"name\":\"x\"}");
    EXPECT_FALSE(LandingNodesFile::load(dir.path())); // not an array
    dir.write(QStringLiteral("landing_nodes.json"), "[{\"name\":");
    EXPECT_FALSE(LandingNodesFile::load(dir.path())); // broken
    dir.write(QStringLiteral("landing_nodes.json"), R"([{"name":"a","rawYaml":"type: ss","after":)" +
                                                        QByteArray(200, '[') + QByteArray(200, ']') + "}]");
    EXPECT_FALSE(LandingNodesFile::load(dir.path())); // nested past the reading limit
    // Within a valid array, bad entries are skipped without failing the load. Missing name or
    // rawYaml, an empty name and a non-object are dropped. Unknown position "sideways" becomes
    // "end", null relay becomes empty, and the numbers 12 and 5 become the texts "12" and "5".
    dir.write(
        QStringLiteral("landing_nodes.json"),
        R"([{"name":"a","rawYaml":"type: ss","position":"sideways"},{"name":"b"},{"rawYaml":"x"},)"
        R"({"name":"","rawYaml":"x"},7,{"name":12,"rawYaml":"y","relay":null,"position":"top","after":5}])");
    const auto nodes = LandingNodesFile::load(dir.path());
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 2);
    EXPECT_EQ((*nodes)[0],
              (LandingNode{QStringLiteral("a"), QStringLiteral("type: ss"), {}, QStringLiteral("end"), {}}));
    EXPECT_EQ(
        (*nodes)[1],
        (LandingNode{
            QStringLiteral("12"), QStringLiteral("y"), {}, QStringLiteral("top"), QStringLiteral("5")}));
}

// copyWith takes an optional new anchor, then an optional new relay. A missing argument keeps the
// old value, and the name is never touched.
TEST(LandingNodeTest, CopyWithReplacesOnlyRelayAndAfter) {
    const LandingNode a{QStringLiteral("n"), QStringLiteral("y"), QStringLiteral("r"),
                        QStringLiteral("after"), QStringLiteral("x")};
    EXPECT_EQ(a.copyWith(), a);
    const LandingNode b = a.copyWith(QStringLiteral("x2"));
    EXPECT_EQ(b.after, QStringLiteral("x2"));
    EXPECT_EQ(b.relay, QStringLiteral("r"));
    const LandingNode c = a.copyWith(std::nullopt, QStringLiteral("r2"));
    EXPECT_EQ(c.after, QStringLiteral("x"));
    EXPECT_EQ(c.relay, QStringLiteral("r2"));
    EXPECT_EQ(c.name, a.name);
}

// Every template body fails the check as shipped.
TEST(LandingNodeTest, YamlCompleteAndEndpoint) {
    for (const auto& [key, text] : landingTemplates())
        EXPECT_FALSE(LandingNode::yamlComplete(text)) << key.toStdString();
    EXPECT_TRUE(LandingNode::yamlComplete(QStringLiteral(
        "type: ss\nserver: 1.2.3.4\nport: 8388\ncipher: aes-256-gcm\npassword: pw\nudp: true")));
    // An explicitly empty text is a value; only type, server and port must be non-blank.
    EXPECT_TRUE(LandingNode::yamlComplete(
        QStringLiteral("type: http\nserver: h\nport: 1\nusername: ''\npassword: \"\"")));
    // A server of spaces counts as blank.
    EXPECT_FALSE(LandingNode::yamlComplete(QStringLiteral("type: http\nserver: ' '\nport: 1")));
    // A null anywhere also fails the check, whether an empty nested key or ~ inside a list, while
    // quoted empty strings pass. Malformed YAML and a plain scalar fail too.
    EXPECT_FALSE(
        LandingNode::yamlComplete(QStringLiteral("type: vmess\nserver: h\nport: 1\nws-opts:\n  path:")));
    EXPECT_FALSE(LandingNode::yamlComplete(QStringLiteral("type: ss\nserver: h\nport: 1\nlist: [a, ~]")));
    EXPECT_FALSE(LandingNode::yamlComplete(QStringLiteral("type: [ss")));
    EXPECT_FALSE(LandingNode::yamlComplete(QStringLiteral("just text")));

    // Only absence, null and blank strings count as unfilled; 0 and false are filled values.
    EXPECT_FALSE(LandingNode::_filled(nullptr));
    const ProfileValue v = ProfileYaml::parse("{a: ~, b: '  ', c: 0, d: false, e: x}");
    EXPECT_FALSE(LandingNode::_filled(v.find("a")));
    EXPECT_FALSE(LandingNode::_filled(v.find("b")));
    EXPECT_TRUE(LandingNode::_filled(v.find("c")));
    EXPECT_TRUE(LandingNode::_filled(v.find("d")));
    EXPECT_TRUE(LandingNode::_filled(v.find("e")));
}

TEST(LandingNodeTest, ProtocolOfAndPositionTexts) {
    // There are 12 templates, and the first one's key is the default protocol.
    EXPECT_EQ(landingTemplates().size(), 12);
    EXPECT_EQ(landingTemplates().first().first, defaultLandingProtocol);
    // The short YAML type "ss" maps to the template key "shadowsocks" wherever the line sits, with
    // spaces around the value ignored. The template key itself is not accepted as a type, an
    // indented type line is not recognized, and empty text gives nothing.
    EXPECT_EQ(landingProtocolOf(QStringLiteral("server: a\ntype: ss\nport: 1")),
              QStringLiteral("shadowsocks"));
    EXPECT_EQ(landingProtocolOf(QStringLiteral("type:   hysteria2 \nserver: a")),
              QStringLiteral("hysteria2"));
    EXPECT_EQ(landingProtocolOf(QStringLiteral("type: socks5")), QStringLiteral("socks5"));
    EXPECT_FALSE(landingProtocolOf(QStringLiteral("type: shadowsocks")));
    EXPECT_FALSE(landingProtocolOf(QStringLiteral("  type: ss")));
    EXPECT_FALSE(landingProtocolOf(QString()));

    // Matching is case-sensitive: only exact "top" and "after" survive, and anything else, empty
    // included, becomes "end".
    EXPECT_EQ(LandingPosition::normalize(QStringLiteral("top")), QStringLiteral("top"));
    EXPECT_EQ(LandingPosition::normalize(QStringLiteral("after")), QStringLiteral("after"));
    EXPECT_EQ(LandingPosition::normalize(QStringLiteral("Top")), QStringLiteral("end"));
    EXPECT_EQ(LandingPosition::normalize(QString()), QStringLiteral("end"));
}

// The landing nodes in names are taken out and reinserted. With top allowed, L1 goes first. L3's
// anchor "香港 01 BGP" resolves by tag to "香港 01 IEPL" in the subscription set, and L2 follows US.
// L4's anchor is absent and DIRECT is not a subscription node, so L4 and L5 go to the end. L6 and
// L7 are not in names and add nothing.
TEST(LandingNodeTest, PlaceLanding) {
    const QSet<QString> subscription{QStringLiteral("香港 01 IEPL"), QStringLiteral("日本 01"),
                                     QStringLiteral("US")};
    const QStringList names =
        qlist({"DIRECT", "香港 01 IEPL", "L1", "日本 01", "L2", "US", "L3", "L4", "L5"});
    const QList<LandingNode> landing{node("L3", "after", "香港 01 BGP"), node("L1", "top"),
                                     node("L2", "after", "US"),          node("L4", "after", "Missing"),
                                     node("L5", "after", "DIRECT"),      node("L6", "top"),
                                     node("L7", "after", "US")};
    EXPECT_EQ(placeLanding(names, subscription, landing, true),
              qlist({"L1", "DIRECT", "香港 01 IEPL", "L3", "日本 01", "US", "L2", "L4", "L5"}));
    // With top not allowed, L1 joins the end-placed nodes.
    EXPECT_EQ(placeLanding(names, subscription, landing, false),
              qlist({"DIRECT", "香港 01 IEPL", "L3", "日本 01", "US", "L2", "L1", "L4", "L5"}));
    // Two nodes after the same anchor follow it in landing-list order.
    EXPECT_EQ(placeLanding(qlist({"US", "L7", "L2"}), subscription, landing, true),
              qlist({"US", "L2", "L7"}));
    // No landing node among the names: unchanged, duplicates included.
    EXPECT_EQ(placeLanding(qlist({"b", "a", "b"}), subscription, landing, true), qlist({"b", "a", "b"}));
    // "after" with an empty anchor goes to the end.
    EXPECT_EQ(placeLanding(qlist({"L8", "US"}), subscription, {node("L8", "after")}, true),
              qlist({"US", "L8"}));
}

} // namespace
