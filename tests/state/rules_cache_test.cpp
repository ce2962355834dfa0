// Custom rules, landing nodes, the rules hot reload, the subscription cache and stored names, and
// the settings that shape the next connection.
#include "controller_access.h"
#include "controller_fixture.h"
#include "profile/custom_rule.h"
#include "profile/fake_ip_range.h"
#include "profile/landing_node.h"
#include "profile/node_tags.h"

namespace {

// The fixture is reused from ConnectionTest, which provides controller, core, proxy, dir and
// errorOf as used below.
class RulesAndCacheTest : public ConnectionTest {};

// The landing nodes in this file differ only in name and relay.
const QString landingYaml =
    QStringLiteral("type: ss\nserver: 127.0.0.1\nport: 9\ncipher: aes-128-gcm\npassword: x\n");

LandingNode landing(const QString& name, const QString& relay) {
    LandingNode node;
    node.name = name;
    node.rawYaml = landingYaml;
    node.relay = relay;
    return node;
}

// A subscription before and after the provider changed the tags behind two node names.
QByteArray taggedSubscription(const char* hk, const char* jp) {
    // Two nodes and three groups: Proxy holds Fallback and both nodes, Fallback holds only the
    // first node, and Media holds both. A changed first name therefore shows up in a select group,
    // a url-test group and a second select group.
    return QByteArray("proxies:\n  - {name: \"") + hk +
           "\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x}\n  - {name: \"" + jp +
           "\", type: ss, server: 127.0.0.1, port: 2, cipher: aes-128-gcm, password: x}\n"
           "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Fallback, \"" +
           hk + "\", \"" + jp + "\"]}\n  - {name: Fallback, type: url-test, proxies: [\"" + hk +
           "\"]}\n"
           "  - {name: Media, type: select, proxies: [\"" +
           hk + "\", \"" + jp + "\"]}\nrules:\n  - MATCH,Proxy\n";
}

TEST(RulePayload, Validity) {
    // A prefix is required and must be in range, so 33 fails for IPv4 and 129 for IPv6, while an
    // IPv4 CIDR passes as IP-CIDR6. Spaces or commas in names, an empty payload, short forms such
    // as 10.1, non-ASCII digits, zone ids, leading zeros and Unicode blanks are all refused.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"IP-CIDR", "10.0.0.0/8", true},
        {"IP-CIDR", "10.0.0.0", false},
        {"IP-CIDR", "10.0.0.0/33", false},
        {"IP-CIDR6", "10.0.0.0/8", true},
        {"IP-CIDR6", "fd00::/8", true},
        {"IP-CIDR6", "fd00::/129", false},
        {"IP-CIDR", "10.0.0.0/x", false},
        {"DOMAIN", "a b", false},
        {"DOMAIN-SUFFIX", "a,b", false},
        {"GEOIP", "CN", true},
        {"PROCESS-NAME", "chrome.exe", true},
        {"DOMAIN", "", false},
        {"DOMAIN-KEYWORD", "tab\there", false},
        {"IP-CIDR", "10.1/8", false},
        {"IP-CIDR", "10.0.0.0/٣", false},
        {"IP-CIDR6", "fe80::1%eth0/64", false},
        // Octal to Qt (172.14.0.0), then handed to the core, which reads something else again.
        {"IP-CIDR", "172.016.0.0/12", false},
        {"IP-CIDR", "010.0.0.0/8", false},
        {"IP-CIDR", "10.0.0.0/08", false},
        {"IP-CIDR6", "::ffff:010.0.0.1/128", false},
        {"IP-CIDR", "0.0.0.0/0", true},
        {"IP-CIDR6", "fe80::1 /64", false},
        // Blanks an input method types: full-width space, no-break space.
        {"DOMAIN", "a\u3000b", false},
        {"DOMAIN-SUFFIX", "a\u00A0b", false},
        {"PROCESS-NAME", "my\u3000app.exe", false},
        {"DOMAIN", "a\u2003b", false},
    };
    // The trace shows the type and payload of any failing case.
    for (const auto& [type, payload, valid] : cases) {
        SCOPED_TRACE(std::string(type) + " " + payload);
        EXPECT_EQ(AppController::isValidRulePayload(QString::fromLatin1(type), QString::fromUtf8(payload)),
                  valid);
    }
}

TEST_F(RulesAndCacheTest, RulesAddedWhileDisconnectedAreSavedOnly) {
    // A bad domain is refused with the message for spaces and commas before anything is stored, so
    // neither the list nor custom_rules.json exists afterwards.
    EXPECT_EQ(errorOf(controller->addCustomRule(
                  {QStringLiteral("DOMAIN"), QStringLiteral("a b"), QStringLiteral("DIRECT")})),
              QStringLiteral("域名格式不对：不能含空格和逗号，例如 example.com"));
    EXPECT_TRUE(controller->customRules().isEmpty());
    EXPECT_FALSE(QFile::exists(controller->accountDataDir() + QStringLiteral("/custom_rules.json")));

    runTask(controller->addCustomRule(
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("added.example"), QStringLiteral("DIRECT"), true}));
    EXPECT_EQ(controller->customRules().size(), 1);
    EXPECT_EQ(controller->rulesRevision(), 0); // no core, no reload
    EXPECT_EQ(core->process(), nullptr);
    // The rule is written to the account's custom_rules.json even though no core picks it up.
    EXPECT_EQ(CustomRulesFile::load(controller->accountDataDir())->size(), 1);

    // Without a core the rules screen lists the cached subscription's rules.
    const auto rules = runTask(controller->loadRules());
    // Only the fixture's two rules appear here; the custom rule just saved is not among them.
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0], (RuleEntry{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("example.com"),
                                   QStringLiteral("Proxy")}));
    EXPECT_EQ(rules[1], (RuleEntry{QStringLiteral("MATCH"), QString(), QStringLiteral("Proxy")}));
}

TEST_F(RulesAndCacheTest, RuleChangesReachTheRunningCoreAtOnce) {
    runTask(controller->connect(), 30s);
    probe(controller)
        .settings()
        .groupSelections.insert(QStringLiteral("Streaming"), QStringLiteral("🇭🇰 香港 01"));
    runTask(controller->addCustomRule({QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("added.example"),
                                       QStringLiteral("DIRECT"), true}),
            30s);
    // Each rule change while connected raises rulesRevision by one: 1 after the add and 2 after
    // the remove.
    EXPECT_EQ(controller->rulesRevision(), 1);
    auto live = runTask(controller->loadRules());
    ASSERT_FALSE(live.isEmpty());
    // The running core may report the type in its own spelling or as written, so either form is
    // accepted.
    EXPECT_TRUE(live.contains(RuleEntry{QStringLiteral("DomainSuffix"), QStringLiteral("added.example"),
                                        QStringLiteral("DIRECT")}) ||
                live.contains(RuleEntry{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("added.example"),
                                        QStringLiteral("DIRECT")}));
    // The choices survive the reload.
    EXPECT_EQ(runTask(controller->api()->getAllSelected()).value(QStringLiteral("Streaming")),
              QStringLiteral("🇭🇰 香港 01"));

    runTask(controller->removeCustomRule(0), 30s);
    EXPECT_EQ(controller->rulesRevision(), 2);
    live = runTask(controller->loadRules());
    // After removal, no live rule may still carry the payload.
    for (const RuleEntry& rule : live)
        EXPECT_NE(rule.payload, QStringLiteral("added.example"));
}

TEST_F(RulesAndCacheTest, RenamingALandingNodeCarriesEveryReference) {
    // A landing node relayed through a subscription node is added to nodes.
    runTask(controller->saveLandingNode(landing(QStringLiteral("My VPS"), QStringLiteral("🇭🇰 香港 01"))));
    EXPECT_TRUE(controller->nodes().contains(QStringLiteral("My VPS")));
    probe(controller).settings().node = QStringLiteral("My VPS");
    probe(controller)
        .settings()
        .groupSelections.insert(QStringLiteral("Streaming"), QStringLiteral("My VPS"));
    runTask(controller->addCustomRule(
        {QStringLiteral("DOMAIN"), QStringLiteral("v.example"), QStringLiteral("My VPS")}));

    const LandingNode renamed = landing(QStringLiteral("Home VPS"), QStringLiteral("🇭🇰 香港 01"));
    // Passing the old name makes this a rename. The node, the stored node choice, the Streaming
    // selection and the rule target all move to the new name, in memory and in both account files.
    runTask(controller->saveLandingNode(renamed, QStringLiteral("My VPS")));
    ASSERT_EQ(controller->landingNodes().size(), 1);
    EXPECT_EQ(controller->landingNodes()[0].name, QStringLiteral("Home VPS"));
    EXPECT_EQ(controller->settings().node, QStringLiteral("Home VPS"));
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Streaming")),
              QStringLiteral("Home VPS"));
    EXPECT_EQ(controller->customRules()[0].target, QStringLiteral("Home VPS"));
    EXPECT_EQ(CustomRulesFile::load(controller->accountDataDir())->at(0).target, QStringLiteral("Home VPS"));
    EXPECT_EQ(LandingNodesFile::load(controller->accountDataDir())->at(0).name, QStringLiteral("Home VPS"));
    EXPECT_TRUE(controller->nodes().contains(QStringLiteral("Home VPS")));
    EXPECT_FALSE(controller->nodes().contains(QStringLiteral("My VPS")));
    // A relay that names a known node does not count as broken.
    EXPECT_TRUE(controller->landingRelayBroken().isEmpty());

    // A relay that names no node puts the landing node into landingRelayBroken.
    runTask(controller->saveLandingNode(landing(QStringLiteral("Home VPS"), QStringLiteral("nowhere")),
                                        QStringLiteral("Home VPS")));
    EXPECT_EQ(controller->landingRelayBroken(), QSet<QString>{QStringLiteral("Home VPS")});
    runTask(controller->removeLandingNode(0));
    EXPECT_TRUE(controller->landingNodes().isEmpty());
    // Removing the landing node also takes its name out of nodes.
    EXPECT_FALSE(controller->nodes().contains(QStringLiteral("Home VPS")));
}

TEST_F(RulesAndCacheTest, StoredNamesFollowNodesWhoseTagsChanged) {
    const char* hkOld = "香港 01 IPLC";
    const char* hkNew = "香港 01 BGP";
    // The test first confirms that resolve maps the IPLC name to the BGP one among the candidates,
    // since everything after relies on it.
    ASSERT_EQ(NodeTags::resolve(QString::fromUtf8(hkOld), {QString::fromUtf8(hkNew), QStringLiteral("x")}),
              QString::fromUtf8(hkNew));
    dir.write(QStringLiteral("profile.yaml"), taggedSubscription(hkOld, "日本 02"));
    // The first load reads the old names, so the settings, delay, rule and landing node set next
    // all refer to hkOld.
    probe(controller).loadNodesFromCache();
    probe(controller).settings().node = QString::fromUtf8(hkOld);
    probe(controller).settings().groupSelections.insert(QStringLiteral("Media"), QString::fromUtf8(hkOld));
    // Gone names no group in the subscription and should be left alone.
    probe(controller).settings().groupSelections.insert(QStringLiteral("Gone"), QStringLiteral("x"));
    probe(controller).delays().insert(QString::fromUtf8(hkOld), 42);
    probe(controller)
        .lists()
        .replace({{QStringLiteral("DOMAIN"), QStringLiteral("a.example"), QString::fromUtf8(hkOld), true}},
                 {{QStringLiteral("Mine"), landingYaml, QString::fromUtf8(hkOld), QStringLiteral("after"),
                   QString::fromUtf8(hkOld)}});

    dir.write(QStringLiteral("profile.yaml"), taggedSubscription(hkNew, "日本 02"));
    // Reloading after the tags changed moves every stored reference from the old name to the new
    // one, including the delay and the landing node's relay and after.
    probe(controller).loadNodesFromCache();
    const QString hk = QString::fromUtf8(hkNew);
    EXPECT_EQ(controller->settings().node, hk);
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Media")), hk);
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Gone")),
              QStringLiteral("x")); // kept for later
    EXPECT_EQ(controller->delayOf(hk), 42);
    EXPECT_EQ(controller->customRules()[0].target, hk);
    EXPECT_EQ(controller->landingNodes()[0].relay, hk);
    EXPECT_EQ(controller->landingNodes()[0].after, hk);
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Proxy")), hk); // the chosen node, offline
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Media")), hk);
    // The test polls settings.json until the new tag appears, since the save can finish after the
    // reload returns.
    EXPECT_TRUE(
        test_support::waitUntil([&] { return dir.read(QStringLiteral("settings.json")).contains("BGP"); }));

    // A node that disappeared entirely leaves the choice automatic.
    dir.write(QStringLiteral("profile.yaml"), taggedSubscription("新加坡 03 IPLC", "日本 02"));
    // When no new name resolves, the node choice is cleared, so Proxy shows Fallback and there is
    // no current node.
    probe(controller).loadNodesFromCache();
    EXPECT_FALSE(controller->settings().node.has_value());
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Proxy")), QStringLiteral("Fallback"));
    EXPECT_EQ(controller->currentNodeName(), std::nullopt);
}

TEST_F(RulesAndCacheTest, ChoosingDirectInTheMainGroupStoresNoNode) {
    probe(controller).loadNodesFromCache();
    // A node picked in the main group Proxy is also stored as the node.
    runTask(controller->selectGroupProxy(QStringLiteral("Proxy"), QStringLiteral("🇯🇵 日本 02")));
    EXPECT_EQ(controller->settings().node, QStringLiteral("🇯🇵 日本 02"));
    // DIRECT is not a node: the node is cleared while the group keeps DIRECT as its selection.
    runTask(controller->selectGroupProxy(QStringLiteral("Proxy"), QStringLiteral("DIRECT")));
    EXPECT_FALSE(controller->settings().node.has_value());
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Proxy")),
              QStringLiteral("DIRECT"));
    runTask(controller->selectNode(std::nullopt));
    // Clearing the node makes Proxy show Fallback instead of the stored DIRECT.
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Proxy")), QStringLiteral("Fallback"));
}

TEST_F(RulesAndCacheTest, SignOutDeletesExactlyTheAccountsFiles) {
    runTask(controller->connect(), 30s);
    runTask(
        controller->addCustomRule({QStringLiteral("GEOIP"), QStringLiteral("CN"), QStringLiteral("DIRECT")}),
        30s);
    runTask(controller->saveLandingNode(landing(QStringLiteral("Mine"), QString())), 30s);
    runTask(probe(controller).saveSettings());
    // A file whose name starts like runtime.yaml must survive sign-out, which shows that deletion
    // goes by exact name.
    dir.write(QStringLiteral("runtime-test.yaml"), "{}");
    // The account folder is taken relative to the data directory before logout, because dir.exists
    // works with such paths.
    const QString accountFolder = QDir(dir.path()).relativeFilePath(controller->accountDataDir());
    runTask(controller->logout(), 30s);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(controller->session().has_value());
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_EQ(core->process(), nullptr);
    // Sign-out removes the shared subscription, runtime and key files but keeps settings.json.
    for (const char* gone : {"profile.yaml", "runtime.yaml", "controller.key"})
        EXPECT_FALSE(dir.exists(QString::fromLatin1(gone))) << gone;
    for (const char* kept : {"settings.json", "runtime-test.yaml"})
        EXPECT_TRUE(dir.exists(QString::fromLatin1(kept))) << kept;
    // The account's own files stay in its folder for its next sign-in.
    for (const char* kept : {"custom_rules.json", "landing_nodes.json", "choices.json"})
        EXPECT_TRUE(dir.exists(accountFolder + u'/' + QString::fromLatin1(kept))) << kept;
    EXPECT_TRUE(controller->nodes().isEmpty());
    EXPECT_TRUE(controller->proxyGroups().isEmpty());
    EXPECT_TRUE(controller->delays().isEmpty());
}

TEST_F(RulesAndCacheTest, BypassAndFakeIpSettersCheckEachOther) {
    // The lambda wraps the call in a Task for errorOf, and the error text is the first refused
    // line itself.
    EXPECT_EQ(errorOf([](AppController* c) -> QCoro::Task<void> {
                  co_await c->setCustomBypass(QStringLiteral("10.0.0.0/8\nnot a host!"));
              }(controller.get())),
              QStringLiteral("not a host!"));
    // Leading zeros are refused, not read as octal (172.016.0.0/12 would bypass 172.0.0.0/12).
    for (const QString& line : {QStringLiteral("172.016.0.0/12"), QStringLiteral("fe80::1 /64")}) {
        // Each bad line follows a valid one, and the error must name only the bad line.
        EXPECT_EQ(errorOf([](AppController* c, QString text) -> QCoro::Task<void> {
                      co_await c->setCustomBypass(text);
                  }(controller.get(), QStringLiteral("10.0.0.0/8\n") + line)),
                  line);
    }
    try {
        // A single address inside the fake-IP range throws FakeIpOverlap, carrying the entry as a
        // /32 CIDR and the range it falls in.
        runTask(controller->setCustomBypass(QStringLiteral("198.18.3.4")));
        ADD_FAILURE() << "overlap accepted";
    } catch (const FakeIpOverlap& e) {
        EXPECT_EQ(e.entry, QStringLiteral("198.18.3.4/32"));
        EXPECT_EQ(e.range, QStringLiteral("198.18.0.0/16"));
    }
    // The refused call leaves the bypass list unchanged.
    EXPECT_TRUE(controller->settings().bypass.isEmpty());
    // Move the range away first, then the same entry is accepted.
    runTask(controller->setFakeIpRange(QStringLiteral("198.19.0.0/16")));
    EXPECT_EQ(controller->settings().fakeIp, QStringLiteral("198.19.0.1/16"));
    // This returns false while disconnected. Entries are stored normalised: the address as /32 and
    // the host name as typed.
    EXPECT_FALSE(runTask(controller->setCustomBypass(QStringLiteral("198.18.3.4\ncorp.example"))));
    EXPECT_EQ(controller->settings().bypass,
              (QStringList{QStringLiteral("198.18.3.4/32"), QStringLiteral("corp.example")}));
    // Moving the range back onto a bypassed address is refused.
    EXPECT_THROW(runTask(controller->setFakeIpRange(QString())), FakeIpOverlap);
    EXPECT_EQ(controller->settings().fakeIp, QStringLiteral("198.19.0.1/16"));
    // A range that is refused for its format throws FormatException, a different error from an
    // overlap.
    EXPECT_THROW(runTask(controller->setFakeIpRange(QStringLiteral("10.0.0.0/16"))), FormatException);

    // Reconnect needed: the fake-IP range only for a running TUN core.
    probe(controller).state() = VpnState::connected;
    probe(controller).active().tun = false;
    // With tun off, a fake-IP change reports no reconnect; with tun on, it reports one.
    EXPECT_FALSE(runTask(controller->setFakeIpRange(QStringLiteral("198.19.0.0/17"))));
    probe(controller).active().tun = true;
    EXPECT_TRUE(runTask(controller->setFakeIpRange(QStringLiteral("198.19.0.0/17"))));
    // With the core marked connected, changes to LAN bypass and allow-LAN also report true.
    EXPECT_TRUE(runTask(controller->setLanBypass(false)));
    EXPECT_TRUE(runTask(controller->setAllowLan(true)));
    // The forced state is set back to disconnected.
    probe(controller).state() = VpnState::disconnected;
}

} // namespace
