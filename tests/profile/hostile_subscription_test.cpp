// Subscriptions built to hurt: nesting deeper than any configuration needs, aliases that expand far
// beyond their text, anchors inside anchors. Each is refused with the builder's own message, or built
// normally, never crashing the client or exhausting its memory.
#include <QThread>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "profile_test_support.h"

using namespace profile_test;

namespace {

// Empty when the subscription was built, else the message it was refused with.
QString refusalOf(const std::string& yaml) {
    try {
        buildUnchecked(QString::fromStdString(yaml));
    } catch (const KarviException& e) {
        return e.message();
    }
    return QString();
}

// `levels` flow lists around `inner`.
std::string nested(int levels, const std::string& inner) {
    return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
}

// `levels` block sequences opened on one line ("- - - ").
std::string blockSequences(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i)
        out += "- ";
    return out;
}

// `count` anchors under the root, each nesting the previous one `levels` lists deeper.
std::string stackedAnchors(int count, int levels) {
    std::string yaml = "proxies: []\n";
    for (int i = 0; i < count; ++i) {
        const std::string inner = i == 0 ? "x" : "*a" + std::to_string(i - 1);
        yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + nested(levels, inner) + "\n";
    }
    return yaml;
}

TEST(HostileSubscriptionTest, StackedDeepAnchorsAreRefused) {
    // 13 KB: anchors each 450 levels deep, each holding the previous one.
    EXPECT_EQ(refusalOf(fixture(QStringLiteral("stacked-anchors.yaml")).toStdString()),
              ProfilePatcher::invalidProfileMessage);
}

TEST(HostileSubscriptionTest, DepthCountsAliasesAndMergedMaps) {
    // The root mapping is the first of at most 128 levels.
    struct Case {
        const char* what;
        std::string yaml;
        bool refused;
    };
    const Case cases[] = {
        {"127 lists in the root", "a: " + nested(127, "x") + "\n", false},
        {"128 lists in the root", "a: " + nested(128, "x") + "\n", true},
        {"127 block sequences in the root", "a:\n  " + blockSequences(127) + "x\n", false},
        {"128 block sequences in the root", "a:\n  " + blockSequences(128) + "x\n", true},
        {"an alias that reaches level 128", "a: &a " + nested(63, "x") + "\nb: " + nested(64, "*a") + "\n",
         false},
        {"an alias that reaches level 129", "a: &a " + nested(63, "x") + "\nb: " + nested(65, "*a") + "\n",
         true},
        {"a merged map that reaches level 128",
         "a: &a {k: " + nested(60, "x") + "}\nb: " + nested(66, "{<<: *a}") + "\n", false},
        {"a merged map that reaches level 129",
         "a: &a {k: " + nested(60, "x") + "}\nb: " + nested(67, "{<<: *a}") + "\n", true},
        {"three stacked anchors of 40 levels", stackedAnchors(3, 40), false},
        {"four stacked anchors of 40 levels", stackedAnchors(4, 40), true},
        {"2,000 levels of flow maps",
         "a: " +
             [] {
                 std::string s;
                 for (int i = 0; i < 2000; ++i)
                     s += "{k: ";
                 return s + "x" + std::string(2000, '}');
             }() +
             "\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusalOf(c.yaml), c.refused ? ProfilePatcher::invalidProfileMessage : QString());
    }
}

TEST(HostileSubscriptionTest, AliasExpansionIsBoundedInBytes) {
    // About 1 MB of text: one 3,500-byte scalar aliased 250,000 times, 875 MB once expanded.
    std::string wide = "proxies: []\ns: &s " + std::string(3500, 'x') + "\nl: [*s";
    while (wide.size() < 1'000'000)
        wide += ", *s";
    wide += "]\n";
    EXPECT_EQ(refusalOf(wide), ProfilePatcher::invalidProfileMessage);

    // 9 KB: a scalar aliased in a list that is itself aliased, 80 MB once expanded.
    EXPECT_EQ(refusalOf(fixture(QStringLiteral("huge-scalar.yaml")).toStdString()),
              ProfilePatcher::invalidProfileMessage);
}

// Hostile documents are refused, and the deepest one allowed is built, within a quarter of the stack
// a Windows main thread has (1 MiB): the reader stops at the first level too deep, and nothing
// walks a deeper tree.
TEST(HostileSubscriptionTest, ReadingAndBuildingNeedLittleStack) {
    const std::string inputs[] = {
        fixture(QStringLiteral("stacked-anchors.yaml")).toStdString(),
        fixture(QStringLiteral("huge-scalar.yaml")).toStdString(),
        "a: " + nested(100'000, "x") + "\n",
        "a:\n  " + blockSequences(100'000) + "x\n",
        stackedAnchors(200, 40),
        "a: " + nested(127, "x") + "\n",
        "a: &a " + nested(63, "x") + "\nb: " + nested(64, "*a") + "\n",
    };
    std::vector<QString> answers;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        for (const auto& input : inputs)
            answers.push_back(refusalOf(input));
    }));
    thread->setStackSize(256 * 1024);
    thread->start();
    ASSERT_TRUE(thread->wait());
    const QString refused = ProfilePatcher::invalidProfileMessage;
    EXPECT_EQ(answers,
              (std::vector<QString>{refused, refused, refused, refused, refused, QString(), QString()}));
}

// The same content with and without anchors on every nested list: anchors that no alias uses change
// nothing, however deeply they nest.
TEST(HostileSubscriptionTest, NestedAnchorsWithoutAliasesBuildLikePlainText) {
    std::string anchored = "proxies: []\n";
    std::string plain = anchored;
    for (int tower = 0; tower < 50; ++tower) {
        std::string a = "t" + std::to_string(tower) + ": ";
        std::string p = a;
        for (int level = 0; level < 100; ++level) {
            a += "&n" + std::to_string(tower) + "_" + std::to_string(level) + " [v" + std::to_string(level) +
                 ", ";
            p += "[v" + std::to_string(level) + ", ";
        }
        a += "end" + std::string(100, ']') + "\n";
        p += "end" + std::string(100, ']') + "\n";
        anchored += a;
        plain += p;
    }
    EXPECT_EQ(buildUnchecked(QString::fromStdString(anchored)).text,
              buildUnchecked(QString::fromStdString(plain)).text);
}

// Aliased sections are shared while reading; the builder's edits of one use never show in another.
TEST(HostileSubscriptionTest, EditsOfAnAliasedSectionLeaveItsOtherUsesAlone) {
    const QString yaml = QStringLiteral(
        "x-dns: &dns {enable: true, listen: 0.0.0.0:53, nameserver: [1.1.1.1]}\n"
        "x-proxies: &proxies [{name: a, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}]\n"
        "x-rules: &rules ['DOMAIN,a.com,DIRECT', 'MATCH,G']\n"
        "x-group: &group {name: G, type: select, proxies: [a]}\n"
        "dns: *dns\n"
        "proxies: *proxies\n"
        "proxy-groups: [*group]\n"
        "rules: *rules\n");
    const LandingNode landing{QStringLiteral("L"), QStringLiteral("type: socks5\nserver: t\nport: 2"),
                              QStringLiteral("a"), QStringLiteral("end"), QString()};
    const CustomRule rule{QStringLiteral("DOMAIN"), QStringLiteral("b.com"), QStringLiteral("a"), false};
    ProfileBuildOptions options;
    options.dropDnsListen = true;
    options.fakeIpRange = QStringLiteral("198.19.0.1/16");
    options.bypass = BypassPlan::build({QStringLiteral("intra.example")}, {}, false);
    const auto j =
        json(buildUnchecked(yaml, {rule}, {landing}, 7890, QStringLiteral("rule"), false, options));

    EXPECT_EQ(j["x-dns"], nlohmann::ordered_json::parse(
                              R"({"enable":true,"listen":"0.0.0.0:53","nameserver":["1.1.1.1"]})"));
    EXPECT_FALSE(j["dns"].contains("listen"));
    EXPECT_EQ(j["dns"]["fake-ip-range"], "198.19.0.1/16");
    EXPECT_EQ(j["x-proxies"].size(), 1u);
    EXPECT_EQ(j["proxies"].size(), 2u);
    EXPECT_EQ(strings(j["x-rules"]), (std::vector<std::string>{"DOMAIN,a.com,DIRECT", "MATCH,G"}));
    const auto rules = strings(j["rules"]);
    EXPECT_NE(std::find(rules.begin(), rules.end(), "DOMAIN,b.com,a"), rules.end());
    EXPECT_EQ(strings(j["x-group"]["proxies"]), (std::vector<std::string>{"a"}));
    EXPECT_EQ(strings(j["proxy-groups"][0]["proxies"]), (std::vector<std::string>{"a", "L"}));
}

} // namespace
