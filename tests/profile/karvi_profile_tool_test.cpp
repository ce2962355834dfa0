/*
 * Runs the built karvi-profile program as a child process and checks what it prints against the
 * in-process profile builder given the same inputs. ToolRun holds the exit code and both output
 * streams, runTool starts the binary from the build tree and waits for it, and path turns a
 * fixture name into a full path. One test compares the complete printed profile with build() under
 * a full set of options. One checks the JSON printed by --lists and the output with no options.
 * One checks that each bad input exits with 1, prints nothing on standard output and names the
 * problem on standard error.
 */
#include <QProcess>
#include <gtest/gtest.h>

#include "profile/custom_rule.h"
#include "profile/landing_node.h"
#include "profile_test_support.h"

using namespace profile_test;

namespace {

// exitCode starts at -1 only for a default-constructed value; runTool always overwrites it with
// what QProcess reports.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A timeout is recorded through EXPECT_TRUE rather than aborting, so the function still returns
// whatever exit code and output QProcess has; callers then assert on the exit code.
ToolRun runTool(const QStringList& arguments) {
    QProcess process;
    // KARVI_BINARY_DIR is pasted into the string literal at compile time, so the program is found
    // relative to the build tree, not the working directory.
    process.start(QStringLiteral(KARVI_BINARY_DIR "/bin/karvi-profile"), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// No existence check is made, which the Failures test relies on to pass a missing file name
// through to the tool.
QString path(const char* name) {
    return QStringLiteral(KARVI_FIXTURES_DIR "/profile/") + QString::fromUtf8(name);
}

// Every option is given at once so that a single byte-for-byte comparison covers how the tool maps
// each flag onto the builder's arguments.
TEST(KarviProfileToolTest, PrintsExactlyWhatTheClientWrites) {
    const ToolRun run = runTool({path("basic.yaml"),
                                 QStringLiteral("--custom-rules"),
                                 path("custom_rules.json"),
                                 QStringLiteral("--landing-nodes"),
                                 path("landing_nodes.json"),
                                 QStringLiteral("--mixed-port"),
                                 QStringLiteral("7000"),
                                 QStringLiteral("--mode"),
                                 QStringLiteral("global"),
                                 QStringLiteral("--tun"),
                                 QStringLiteral("--allow-lan"),
                                 QStringLiteral("--bypass-file"),
                                 path("bypass.txt"),
                                 QStringLiteral("--lan-bypass"),
                                 QStringLiteral("--dns-suffix"),
                                 QStringLiteral("Corp.Example"),
                                 QStringLiteral("--dns-suffix"),
                                 QStringLiteral("WORKGROUP"),
                                 QStringLiteral("--controller-port"),
                                 QStringLiteral("9123"),
                                 QStringLiteral("--drop-dns-listen"),
                                 QStringLiteral("--fake-ip-range"),
                                 QStringLiteral("198.19.0.1/16"),
                                 QStringLiteral("--secret"),
                                 QStringLiteral("abc123"),
                                 QStringLiteral("--strict-route")});
    // ASSERT stops the test on a nonzero exit and shows the tool's standard error, since the later
    // comparisons would be meaningless.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // These are the entries the tool is expected to read from bypass.txt, already normalized, for
    // example a bare host written with /32.
    const QStringList bypass{QStringLiteral("10.20.0.0/16"), QStringLiteral("intra.example"),
                             QStringLiteral("192.168.50.7/32")};
    // Only "corp.example" is passed as a suffix: the tool must lowercase "Corp.Example" and drop
    // "WORKGROUP", as LanBypass::filterSuffixes does. The final true of BypassPlan::build
    // corresponds to --lan-bypass, and the positional 7000, "global" and true to --mixed-port,
    // --mode and --tun.
    const auto expected =
        build(fixture(QStringLiteral("basic.yaml")), *CustomRulesFile::loadPath(path("custom_rules.json")),
              *LandingNodesFile::loadPath(path("landing_nodes.json")), 7000, QStringLiteral("global"), true,
              {.allowLan = true,
               .bypass = BypassPlan::build(bypass, {QStringLiteral("corp.example")}, true),
               .controllerPort = 9123,
               .dropDnsListen = true,
               .fakeIpRange = QStringLiteral("198.19.0.1/16"),
               .secret = QStringLiteral("abc123"),
               .strictRoute = true});
    // Standard output must equal the builder's text exactly, including key order and spacing.
    EXPECT_EQ(run.out.toStdString(), expected.text);
    // A few landmarks, so the comparison above is not between two equally wrong texts.
    const auto j = json(expected);
    // Index 3 is the landing node, which carries its relay as dialer-proxy.
    EXPECT_EQ(j["proxies"][3]["name"], "我的落地");
    EXPECT_EQ(j["proxies"][3]["dialer-proxy"], "🇭🇰 香港 01 IEPL");
    // The first rule is the DIRECT rule for the first built-in LAN range, so LAN rules come before
    // all others.
    EXPECT_EQ(j["rules"][0], "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve");
    // Custom bypass entries follow the built-in ranges in route-exclude-address, so the file's
    // last entry ends the list.
    EXPECT_EQ(j["tun"]["route-exclude-address"].back(), "192.168.50.7/32");
    EXPECT_EQ(j["dns"]["fake-ip-range"], "198.19.0.1/16");
}

// --lists prints a JSON summary of the node and group names instead of the profile.
TEST(KarviProfileToolTest, ListsAndDefaults) {
    const ToolRun run = runTool({path("basic.yaml"), QStringLiteral("--landing-nodes"),
                                 path("landing_nodes.json"), QStringLiteral("--lists")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // ordered_json keeps key order, which the exact dump comparison of the group object below
    // depends on.
    const auto lists = nlohmann::ordered_json::parse(run.out.toStdString());
    EXPECT_EQ(lists["mainGroup"], "节点选择");
    // The landing node appears among the subscription nodes, placed by its position setting rather
    // than appended.
    EXPECT_EQ(strings(lists["nodes"]), (std::vector<std::string>{"Home SOCKS", "🇭🇰 香港 01 IEPL",
                                                                 "🇯🇵 日本 01", "我的落地", "US Node"}));
    // ASSERT guards the [1] index used next.
    ASSERT_EQ(lists["groups"].size(), 3u);
    EXPECT_EQ(lists["groups"][1].dump(),
              R"({"name":"自动选择","type":"url-test","members":["🇭🇰 香港 01 IEPL","🇯🇵 日本 01"]})");

    // Without options: the client's defaults and the empty bypass plan.
    const ToolRun plain = runTool({path("basic.yaml")});
    ASSERT_EQ(plain.exitCode, 0);
    // With no options the tool must behave like build() with empty custom rules, no landing nodes
    // and mixed port 7689.
    EXPECT_EQ(plain.out.toStdString(), build(fixture(QStringLiteral("basic.yaml")), {}, {}, 7689).text);
}

// Each case must exit with 1, keep standard output empty and mention its message on standard
// error.
TEST(KarviProfileToolTest, Failures) {
    struct Case {
        QStringList arguments;
        QString message;
    };
    // JSON and plain-text files given as the profile both fail the clash-config check. A bad
    // bypass line is quoted verbatim. A missing file's error starts with its path and a colon. A
    // YAML profile given as landing nodes is rejected by the landing loader.
    const Case cases[] = {
        {{path("custom_rules.json")}, QStringLiteral("订阅内容不是有效的 clash 配置")},
        {{path("bypass.txt")}, QStringLiteral("订阅内容不是有效的 clash 配置")},
        {{path("basic.yaml"), QStringLiteral("--bypass-file"), path("bypass-invalid.txt")},
         QStringLiteral("Unrecognized line: not a host!")},
        {{path("does-not-exist.yaml")}, path("does-not-exist.yaml") + QStringLiteral(": ")},
        {{path("basic.yaml"), QStringLiteral("--landing-nodes"), path("basic.yaml")},
         QStringLiteral("not a landing nodes file")},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        // The joined arguments identify which case failed.
        EXPECT_EQ(run.exitCode, 1) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        // contains rather than equality, so the tool may add context around the message.
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(c.message)) << run.err.toStdString();
    }
    // A YAML syntax error comes with the reader's message.
    const ToolRun broken = runTool({path("broken.yaml")});
    EXPECT_EQ(broken.exitCode, 1);
    // Only the prefix is checked, because the rest is the YAML reader's own wording.
    EXPECT_TRUE(broken.err.startsWith("error at line")) << broken.err.toStdString();
}

} // namespace
