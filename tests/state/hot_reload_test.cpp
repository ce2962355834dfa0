// The rules hot reload against the core simulator: what it builds with, what happens when the core
// refuses it, the rule list's fallback, and landing nodes saved under names already taken.
#include "controller_access.h"
#include "controller_fixture.h"
#include "profile/custom_rule.h"
#include "profile/landing_node.h"

namespace {

class HotReloadTest : public ConnectionTest {
protected:
    // The runtime profile is written as JSON (which the core reads as YAML).
    nlohmann::json runtimeProfile() const {
        return nlohmann::json::parse(dir.read(QStringLiteral("runtime.yaml")).toStdString());
    }

    // Every rule line of the runtime profile that mentions `text`.
    static int rulesMentioning(const nlohmann::json& profile, const std::string& text) {
        int count = 0;
        for (const auto& rule : profile.at("rules"))
            count += rule.get<std::string>().find(text) != std::string::npos ? 1 : 0;
        return count;
    }
};

// Settings changed while connected apply at the next connect: a reload of the rules rebuilds the
// profile with the values the running core was started with, not the new ones.
TEST_F(HotReloadTest, ReloadKeepsTheValuesCapturedAtConnect) {
    runTask(controller->setFakeIpRange(QStringLiteral("198.19.0.0/16")));
    const int connectPort = controller->settings().mixedPort;
    runTask(controller->connect(), 30s);
    nlohmann::json before = runtimeProfile();
    ASSERT_EQ(before["mixed-port"].get<int>(), connectPort);
    ASSERT_EQ(before["dns"]["fake-ip-range"].get<std::string>(), "198.19.0.1/16");
    ASSERT_EQ(rulesMentioning(before, "corp.example"), 1); // the detected suffix, LAN bypass on

    // Every setting that shapes the core changes, each reporting that it waits for a reconnect.
    EXPECT_TRUE(runTask(controller->setMixedPort(freePort())));
    runTask(controller->setFakeIpRange(QStringLiteral("198.19.0.0/17"))); // (no TUN: used by the DNS only)
    EXPECT_TRUE(runTask(controller->setAllowLan(true)));
    EXPECT_TRUE(runTask(controller->setLanBypass(false)));
    EXPECT_TRUE(runTask(controller->setCustomBypass(QStringLiteral("10.99.0.0/16"))));

    runTask(controller->addCustomRule({QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("added.example"),
                                       QStringLiteral("DIRECT"), true}),
            30s);
    EXPECT_EQ(controller->rulesRevision(), 1);
    nlohmann::json after = runtimeProfile();
    EXPECT_EQ(after["mixed-port"].get<int>(), connectPort);
    EXPECT_FALSE(after["allow-lan"].get<bool>());
    EXPECT_EQ(after["dns"]["fake-ip-range"].get<std::string>(), "198.19.0.1/16");
    EXPECT_EQ(rulesMentioning(after, "corp.example"), 1);
    EXPECT_EQ(rulesMentioning(after, "10.99.0.0"), 0);
    EXPECT_EQ(rulesMentioning(after, "added.example"), 1);
    EXPECT_EQ(after["secret"].get<std::string>(), controller->controllerSecret().toStdString());
    // The core runs what was reloaded, on the port of the connect.
    const auto configs = simGet(QStringLiteral("/configs"));
    EXPECT_EQ(configs["mixed-port"], connectPort);
    EXPECT_EQ(configs["allow-lan"], false);
    bool added = false;
    const auto rules = simGet(QStringLiteral("/rules"));
    for (const auto& rule : rules["rules"])
        added = added || rule["payload"] == "added.example";
    EXPECT_TRUE(added) << rules.dump();
}

TEST_F(HotReloadTest, CoreRefusingTheReloadKeepsTheRuleAndReportsWhy) {
    runTask(controller->connect(), 30s);
    const CustomRule rule{QStringLiteral("DOMAIN"), QStringLiteral("x.example"),
                          QStringLiteral("NoSuchPolicy"), false};
    int notified = 0;
    QObject scope; // the listener ends with this test body, before the tear-down notifies again
    QObject::connect(controller.get(), &AppController::changed, &scope, [&] { ++notified; });
    try {
        runTask(controller->addCustomRule(rule), 30s);
        ADD_FAILURE() << "the refusal was not passed on";
    } catch (const CoreException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("controller HTTP 400: rules[")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("NoSuchPolicy"))) << e.message().toStdString();
    }
    EXPECT_EQ(controller->rulesRevision(), 1);
    EXPECT_GE(notified, 2); // the rule added, then the attempt counted
    ASSERT_EQ(controller->customRules().size(), 1);
    EXPECT_EQ(controller->customRules()[0].target, QStringLiteral("NoSuchPolicy"));
    const auto stored = CustomRulesFile::load(controller->accountDataDir());
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->at(0).payload, QStringLiteral("x.example"));
    // The core keeps running its previous profile.
    EXPECT_EQ(controller->state(), VpnState::connected);
    for (const RuleEntry& live : runTask(controller->loadRules()))
        EXPECT_NE(live.payload, QStringLiteral("x.example"));

    // Removing it reloads again; a failure there would be swallowed, this one succeeds.
    runTask(controller->removeCustomRule(0), 30s);
    EXPECT_EQ(controller->rulesRevision(), 2);
    EXPECT_TRUE(controller->customRules().isEmpty());
}

// Edits and moves of custom rules reach the running core as additions do: it runs them in their new
// order and form, and a move that changes nothing reloads nothing.
TEST_F(HotReloadTest, EditsAndMovesReachTheRunningCore) {
    runTask(controller->connect(), 30s);
    for (const char* payload : {"one.example", "two.example"})
        runTask(controller->addCustomRule({QStringLiteral("DOMAIN-SUFFIX"), QString::fromLatin1(payload),
                                           QStringLiteral("DIRECT"), true}),
                30s);
    runTask(controller->addCustomRule(
                {QStringLiteral("DOMAIN"), QStringLiteral("back.example"), QStringLiteral("DIRECT"), false}),
            30s);
    const int revision = controller->rulesRevision();
    // The core's rules as payload and policy.
    const auto live = [&] {
        QStringList out;
        const nlohmann::json reply = simGet(QStringLiteral("/rules"));
        for (const auto& rule : reply["rules"])
            out << QString::fromStdString(rule["payload"].get<std::string>() + "→" +
                                          rule["proxy"].get<std::string>());
        return out;
    };

    runTask(controller->moveCustomRule(1, -1), 30s);
    EXPECT_EQ(controller->rulesRevision(), revision + 1);
    QStringList rules = live();
    const qsizetype two = rules.indexOf(QStringLiteral("two.example→DIRECT"));
    ASSERT_GE(two, 0) << rules.join(u' ').toStdString();
    EXPECT_EQ(rules.indexOf(QStringLiteral("one.example→DIRECT")), two + 1);
    EXPECT_EQ(rulesMentioning(runtimeProfile(), "one.example"), 1);

    // Already first of the front rules: no reload.
    runTask(controller->moveCustomRule(0, -1), 30s);
    EXPECT_EQ(controller->rulesRevision(), revision + 1);

    // The edited rule runs in its place, still in front of the subscription's own rules.
    runTask(controller->editCustomRule(1, {QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("uno"),
                                           QStringLiteral("REJECT"), false}),
            30s);
    EXPECT_EQ(controller->rulesRevision(), revision + 2);
    rules = live();
    EXPECT_FALSE(rules.contains(QStringLiteral("one.example→DIRECT"))) << rules.join(u' ').toStdString();
    EXPECT_EQ(rules.indexOf(QStringLiteral("uno→REJECT")),
              rules.indexOf(QStringLiteral("two.example→DIRECT")) + 1);
    EXPECT_LT(rules.indexOf(QStringLiteral("uno→REJECT")),
              rules.indexOf(QStringLiteral("example.com→Proxy")));
    EXPECT_GT(rules.indexOf(QStringLiteral("back.example→DIRECT")),
              rules.indexOf(QStringLiteral("example.com→Proxy")));
    const auto stored = CustomRulesFile::load(controller->accountDataDir());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, controller->customRules());
    EXPECT_TRUE(stored->at(1).front);
}

TEST_F(HotReloadTest, RuleListFallsBackToTheCachedSubscription) {
    const QList<RuleEntry> cached{
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("example.com"), QStringLiteral("Proxy")},
        {QStringLiteral("MATCH"), QString(), QStringLiteral("Proxy")}};
    runTask(controller->connect(), 30s);
    // A core that lists rules: its own list, in its own spelling.
    const auto live = runTask(controller->loadRules());
    EXPECT_TRUE(live.contains(
        RuleEntry{QStringLiteral("DomainSuffix"), QStringLiteral("example.com"), QStringLiteral("Proxy")}));

    // A core that lists none: the cached subscription's rules.
    dir.write(QStringLiteral("no-rules.json"), R"({"mixed-port":0,"proxies":[],"rules":[]})");
    runTask(controller->api()->reloadConfig(dir.filePath(QStringLiteral("no-rules.json"))));
    ASSERT_TRUE(runTask(controller->api()->getRules()).isEmpty());
    EXPECT_EQ(runTask(controller->loadRules()), cached);

    // A core that does not answer: the same.
    probe(controller).api() =
        std::make_shared<ClashApi>(QStringLiteral("127.0.0.1:%1").arg(freePort()), QString());
    EXPECT_EQ(runTask(controller->loadRules()), cached);
}

TEST_F(HotReloadTest, RuleListMarksTheLanBypassRulesOnly) {
    runTask(controller->connect(), 30s);
    runTask(controller->addCustomRule({QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("front.example"),
                                       QStringLiteral("DIRECT"), true}),
            30s);
    const QList<RuleEntry> live = runTask(controller->loadRules());
    const qsizetype bypass =
        controller->activeBypass().cidrs.size() + controller->activeBypass().domains.size();
    ASSERT_GT(bypass, 1);
    ASSERT_GT(live.size(), bypass);
    QStringList marked;
    for (const RuleEntry& rule : live)
        if (rule.lanBypass)
            marked << rule.payload;
    EXPECT_EQ(marked, controller->activeBypass().cidrs + controller->activeBypass().domains);
    EXPECT_TRUE(marked.contains(QStringLiteral("corp.example")));
    // What follows them (the user's rule, the subscription's) is not marked.
    EXPECT_EQ(live[bypass].payload, QStringLiteral("front.example"));
    EXPECT_FALSE(live[bypass].lanBypass);

    // Without a core the cached subscription's rules carry no mark, even a DIRECT one that happens to
    // match the first bypass entry.
    const QString first = controller->activeBypass().cidrs.value(0);
    runTask(controller->disconnect(), 30s);
    dir.write(QStringLiteral("profile.yaml"),
              (QStringLiteral("rules:\n  - IP-CIDR,") + first + QStringLiteral(",DIRECT\n  - MATCH,DIRECT\n"))
                  .toUtf8());
    for (const RuleEntry& rule : runTask(controller->loadRules()))
        EXPECT_FALSE(rule.lanBypass) << rule.payload.toStdString();
}

LandingNode landing(const QString& name, const QString& server) {
    LandingNode node;
    node.name = name;
    node.rawYaml = QStringLiteral("type: socks5\nserver: ") + server + QStringLiteral("\nport: 1080\n");
    return node;
}

TEST_F(HotReloadTest, LandingNodeSavedUnderATakenName) {
    for (const char* name : {"A", "B", "C"})
        runTask(controller->saveLandingNode(landing(QString::fromLatin1(name), QStringLiteral("192.0.2.1"))));
    const auto names = [&] {
        QStringList out;
        for (const LandingNode& node : controller->landingNodes())
            out << node.name + QLatin1Char('@') + node.rawYaml.section(u'\n', 1, 1).mid(8);
        return out;
    };

    // A new node under an existing name replaces that node where it stands.
    runTask(controller->saveLandingNode(landing(QStringLiteral("B"), QStringLiteral("192.0.2.2"))));
    EXPECT_EQ(names(), QStringList({QStringLiteral("A@192.0.2.1"), QStringLiteral("B@192.0.2.2"),
                                    QStringLiteral("C@192.0.2.1")}));

    // Renaming C to A: the other A gives way, the edited node keeps its own place, and what named C
    // follows it.
    probe(controller).settings().node = QStringLiteral("C");
    runTask(controller->saveLandingNode(landing(QStringLiteral("A"), QStringLiteral("192.0.2.3")),
                                        QStringLiteral("C")));
    EXPECT_EQ(names(), QStringList({QStringLiteral("B@192.0.2.2"), QStringLiteral("A@192.0.2.3")}));
    EXPECT_EQ(controller->settings().node, QStringLiteral("A"));
    const auto stored = LandingNodesFile::load(controller->accountDataDir());
    ASSERT_TRUE(stored && stored->size() == 2);
    EXPECT_EQ(stored->at(1).name, QStringLiteral("A"));
    EXPECT_TRUE(stored->at(1).rawYaml.contains(QStringLiteral("192.0.2.3")));
    EXPECT_EQ(controller->nodes().count(QStringLiteral("A")), 1);
    EXPECT_FALSE(controller->nodes().contains(QStringLiteral("C")));
}

// A removal pushed into a core that refuses the new profile is reported like an addition is; the
// rule or landing node stays removed.
TEST_F(HotReloadTest, CoreRefusingTheReloadAfterARemovalIsReported) {
    runTask(controller->saveLandingNode(landing(QStringLiteral("Mine"), QStringLiteral("192.0.2.1"))));
    runTask(controller->addCustomRule(
        {QStringLiteral("DOMAIN"), QStringLiteral("ok.example"), QStringLiteral("DIRECT"), false}));
    runTask(controller->connect(), 30s);
    // A stored rule the core refuses makes every later reload fail.
    EXPECT_FALSE(errorOf(controller->addCustomRule({QStringLiteral("DOMAIN"), QStringLiteral("x.example"),
                                                    QStringLiteral("NoSuchPolicy"), false}))
                     .isEmpty());
    const int revision = controller->rulesRevision();

    const QString ruleError = errorOf(controller->removeCustomRule(0));
    EXPECT_TRUE(ruleError.contains(QStringLiteral("NoSuchPolicy"))) << ruleError.toStdString();
    ASSERT_EQ(controller->customRules().size(), 1);
    EXPECT_EQ(controller->customRules()[0].payload, QStringLiteral("x.example"));
    EXPECT_EQ(CustomRulesFile::load(controller->accountDataDir())->size(), 1);

    const QString landingError = errorOf(controller->removeLandingNode(0));
    EXPECT_TRUE(landingError.contains(QStringLiteral("NoSuchPolicy"))) << landingError.toStdString();
    EXPECT_TRUE(controller->landingNodes().isEmpty());
    EXPECT_TRUE(LandingNodesFile::load(controller->accountDataDir())->isEmpty());
    EXPECT_EQ(controller->rulesRevision(), revision + 2);
    EXPECT_EQ(controller->state(), VpnState::connected);
}

// What views show as the local proxy address: the port the running core listens on, and a port
// changed meanwhile as waiting for the next connect.
TEST_F(HotReloadTest, TheRunningPortIsKeptApartFromTheConfiguredOne) {
    const int first = controller->settings().mixedPort;
    EXPECT_FALSE(controller->runningMixedPort().has_value());
    runTask(controller->connect(), 30s);
    EXPECT_EQ(controller->runningMixedPort(), first);
    EXPECT_EQ(proxy->pointsAt, first);

    const int second = freePort();
    EXPECT_TRUE(runTask(controller->setMixedPort(second)));
    EXPECT_EQ(controller->shownMixedPort(), first);
    EXPECT_EQ(controller->pendingMixedPort(), second);

    runTask(controller->disconnect(), 30s);
    EXPECT_FALSE(controller->runningMixedPort().has_value());
    EXPECT_EQ(controller->shownMixedPort(), second);
    EXPECT_FALSE(controller->pendingMixedPort().has_value());

    // Reconnected on the new port, then the field cleared (the default port): still the new one.
    runTask(controller->connect(), 30s);
    EXPECT_EQ(controller->runningMixedPort(), second);
    const int cleared = *AppController::parseMixedPortInput(QString());
    EXPECT_TRUE(runTask(controller->setMixedPort(cleared)));
    EXPECT_EQ(controller->shownMixedPort(), second);
    EXPECT_EQ(controller->pendingMixedPort(), cleared);
}

} // namespace
