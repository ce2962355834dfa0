// Custom rules, landing nodes and node choices belong to the account that made them: the next
// account signed in on the same installation starts with its own, and each finds its own again.
#include <QDirIterator>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "panel/panel_api.h"
#include "profile/custom_rule.h"
#include "profile/landing_node.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

const QString alice = QStringLiteral("Alice@Example.com");
const QString bob = QStringLiteral("bob@example.com");

// The token and subscription address are built from the e-mail, so each account gets its own
// distinct Session.
Session sessionOf(const QString& email) {
    // Nothing listens on port 1: the sign-in's background calls fail at once, on loopback.
    return Session{email, QStringLiteral("auth-") + email, QStringLiteral("http://127.0.0.1:1/sub")};
}

// The two arguments fully decide the node, so landing with the same arguments gives an equal node.
// The whole-node comparison after the switch back to Alice relies on that.
LandingNode landing(const QString& name, const QString& password) {
    LandingNode node;
    node.name = name;
    node.rawYaml =
        QStringLiteral("type: ss\nserver: 127.0.0.1\nport: 9\ncipher: aes-128-gcm\npassword: ") + password;
    return node;
}

// One FakeSecureStore serves both PanelApi (through configurePanel) and every controller the
// fixture starts. A session saved by PanelApi::saveSession is therefore what the next started
// controller restores.
class AccountDataTest : public ::testing::Test {
protected:
    void SetUp() override { configurePanel(); }
    // Points PanelApi at the dead loopback port and stores the fixture's store in it. The short
    // timeouts keep failed background calls quick. It must run again whenever store is replaced,
    // or PanelApi keeps using the old store.
    void configurePanel() {
        PanelApi::Options options;
        options.defaultBaseUrl = QStringLiteral("http://127.0.0.1:1");
        options.connectTimeout = 500ms;
        options.receiveTimeout = 500ms;
        options.probeTimeout = 200ms;
        options.secureStore = store;
        PanelApi::configure(std::move(options));
    }

    std::unique_ptr<AppController> started() { return started(dir); }
    // Each call builds a new controller with fresh fakes but the shared store and the given data
    // folder, then waits up to 10s for init. Replacing an existing controller with it acts as a
    // restart of the application on the same installation.
    std::unique_ptr<AppController> started(const TempDataDir& data) {
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.secureStore = store;
        const QString path = data.path();
        deps.locateDataDir = [path] { return path; };
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        auto c = std::make_unique<AppController>(std::move(deps));
        runTask(c->init(), 10s);
        return c;
    }

    // Applies a finished login through the probe without any network round trip. applyLogin
    // returns a value only on failure, so an empty result means success. Because ASSERT_FALSE sits
    // in a helper, a failure returns from the helper, not from the test.
    static void signIn(AppController& c, const QString& email) {
        ASSERT_FALSE(probe(c).applyLogin(LoginDone{sessionOf(email), PlanInfo{}}).has_value());
    }

    // Every file and folder under the data directory, relative to it.
    QStringList allPaths() const {
        QStringList paths;
        // Hidden is included so that dot-files count too. Subdirectories walks the whole tree, so
        // folders nested under accounts are also checked.
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << QDir(dir.path()).relativeFilePath(it.next());
        return paths;
    }

    // Declared before dir, and a shared_ptr, so configurePanel and the controllers can all hold
    // the same instance.
    std::shared_ptr<FakeSecureStore> store = std::make_shared<FakeSecureStore>();
    TempDataDir dir;
};

// Alice saves a rule, a landing node, a node choice and a group choice, then signs out. Bob signs
// in, saves his own, and signs out. Alice signs back in and gets exactly hers. A restart with
// Bob's stored session then gives exactly his.
TEST_F(AccountDataTest, EachAccountFindsItsOwnRulesLandingNodesAndChoicesAgain) {
    auto c = started();
    signIn(*c, alice);
    runTask(c->addCustomRule(
        {QStringLiteral("DOMAIN"), QStringLiteral("alice.example"), QStringLiteral("DIRECT")}));
    runTask(c->saveLandingNode(landing(QStringLiteral("Alice VPS"), QStringLiteral("alice-secret"))));
    runTask(c->selectNode(QStringLiteral("HK 01")));
    runTask(c->selectGroupProxy(QStringLiteral("Media"), QStringLiteral("JP 02")));
    // Signing out empties the in-memory rules, landing nodes and node choice before anyone else
    // signs in.
    runTask(c->logout(), 10s);
    EXPECT_TRUE(c->customRules().isEmpty());
    EXPECT_TRUE(c->landingNodes().isEmpty());
    EXPECT_FALSE(c->settings().node.has_value());

    // Another account on the same installation starts with nothing of Alice's.
    signIn(*c, bob);
    EXPECT_TRUE(c->customRules().isEmpty());
    EXPECT_TRUE(c->landingNodes().isEmpty());
    EXPECT_FALSE(c->settings().node.has_value());
    // The group choices are checked here as well, because Alice's Media choice must not carry over
    // to Bob.
    EXPECT_TRUE(c->settings().groupSelections.isEmpty());
    runTask(c->addCustomRule({QStringLiteral("GEOIP"), QStringLiteral("US"), QStringLiteral("REJECT")}));
    runTask(c->selectNode(QStringLiteral("US 03")));
    runTask(c->logout(), 10s);

    // Back to Alice, with the e-mail typed in another case: her own set again.
    signIn(*c, QStringLiteral(" alice@example.COM "));
    ASSERT_EQ(c->customRules().size(), 1);
    EXPECT_EQ(c->customRules()[0].payload, QStringLiteral("alice.example"));
    ASSERT_EQ(c->landingNodes().size(), 1);
    EXPECT_EQ(c->landingNodes()[0], landing(QStringLiteral("Alice VPS"), QStringLiteral("alice-secret")));
    EXPECT_EQ(c->settings().node, QStringLiteral("HK 01"));
    EXPECT_EQ(c->settings().groupSelections.value(QStringLiteral("Media")), QStringLiteral("JP 02"));
    runTask(c->logout(), 10s);

    // After a restart with Bob's stored session, Bob's set.
    runTask(PanelApi::saveSession(sessionOf(bob)));
    // Assigning destroys the old controller. The new one finds Bob's session in the shared store
    // during init and loads his data with it, with no sign-in step.
    c = started();
    ASSERT_TRUE(c->session().has_value());
    ASSERT_EQ(c->customRules().size(), 1);
    EXPECT_EQ(c->customRules()[0].payload, QStringLiteral("US"));
    EXPECT_TRUE(c->landingNodes().isEmpty());
    EXPECT_EQ(c->settings().node, QStringLiteral("US 03"));
    EXPECT_FALSE(
        c->settings().groupSelections.contains(QStringLiteral("Media"))); // Alice's choice stays hers

    // No e-mail appears in a file or folder name.
    const QStringList paths = allPaths();
    // The account folders sit under accounts. On failure the message lists every path found.
    EXPECT_TRUE(paths.contains(QStringLiteral("accounts"))) << paths.join(u' ').toStdString();
    for (const QString& path : paths) {
        // Checked without regard to case, so a folder named after the e-mail's local part in any
        // casing also fails.
        EXPECT_FALSE(path.contains(QStringLiteral("alice"), Qt::CaseInsensitive)) << path.toStdString();
        EXPECT_FALSE(path.contains(QStringLiteral("bob"), Qt::CaseInsensitive)) << path.toStdString();
        EXPECT_FALSE(path.contains(u'@')) << path.toStdString();
    }
}

// Rule, landing and settings files from an installation that had no account folders are handed to
// the first account that signs in, whether that account's session was stored at update time or the
// sign-in comes after start-up. Each loop run uses a fresh data folder and store.
TEST_F(AccountDataTest, TheFilesOfBeforeBecomeTheFirstSignedInAccounts) {
    // The moved files are later compared byte for byte with these arrays, so the move must not
    // rewrite them.
    const QByteArray rules = R"([{"type":"DOMAIN","payload":"old.example","target":"DIRECT","front":true}])";
    const QByteArray nodes = R"([{"name":"Old VPS","rawYaml":"type: ss\nserver: 127.0.0.1\nport: 9\n)"
                             R"(cipher: aes-128-gcm\npassword: old-secret","relay":""}])";
    // Signed in at the update (the session is restored at start-up), or signing in after it.
    for (const bool storedSession : {true, false}) {
        SCOPED_TRACE(storedSession ? "stored session" : "signed in after start-up");
        TempDataDir data;
        // A new store for each run, so the session saved in the first run is not restored in the
        // second. configurePanel then points PanelApi at the new store.
        store = std::make_shared<FakeSecureStore>();
        configurePanel();
        data.write(QStringLiteral("custom_rules.json"), rules);
        data.write(QStringLiteral("landing_nodes.json"), nodes);
        // The old node and group choices live in the shared settings.json. The test expects them
        // to follow Alice and to be absent for Bob.
        data.write(QStringLiteral("settings.json"),
                   R"({"locale":"en","node":"HK 01","groups":{"Media":"JP 02"}})");
        if (storedSession)
            runTask(PanelApi::saveSession(sessionOf(alice)));
        // With a stored session the move happens during init; otherwise it happens at the signIn
        // that follows.
        auto c = started(data);
        if (!storedSession)
            signIn(*c, alice);

        ASSERT_EQ(c->customRules().size(), 1);
        EXPECT_EQ(c->customRules()[0].payload, QStringLiteral("old.example"));
        ASSERT_EQ(c->landingNodes().size(), 1);
        EXPECT_TRUE(c->landingNodes()[0].rawYaml.endsWith(QStringLiteral("password: old-secret")));
        EXPECT_EQ(c->settings().node, QStringLiteral("HK 01"));
        EXPECT_EQ(c->settings().groupSelections.value(QStringLiteral("Media")), QStringLiteral("JP 02"));
        // Moved, not copied: nothing is left for the next account to pick up, and the landing file
        // (passwords included) is stored exactly as before.
        EXPECT_FALSE(data.exists(QStringLiteral("custom_rules.json")));
        EXPECT_FALSE(data.exists(QStringLiteral("landing_nodes.json")));
        // accountDataDir is an absolute path, so it is made relative to the data folder for read.
        const QString folder = QDir(data.path()).relativeFilePath(c->accountDataDir());
        EXPECT_EQ(data.read(folder + QStringLiteral("/landing_nodes.json")), nodes);
        EXPECT_EQ(data.read(folder + QStringLiteral("/custom_rules.json")), rules);

        runTask(c->logout(), 10s);
        // Bob, as the second account, finds none of the moved data, including the node and group
        // choices.
        signIn(*c, bob);
        EXPECT_TRUE(c->customRules().isEmpty());
        EXPECT_TRUE(c->landingNodes().isEmpty());
        EXPECT_FALSE(c->settings().node.has_value());
        EXPECT_TRUE(c->settings().groupSelections.isEmpty());
        runTask(c->logout(), 10s);

        // Alice finds the moved data again after Bob, so it was stored under her account and not
        // just loaded once.
        signIn(*c, alice);
        EXPECT_EQ(c->customRules().size(), 1);
        EXPECT_EQ(c->landingNodes().size(), 1);
        EXPECT_EQ(c->settings().node, QStringLiteral("HK 01"));
        runTask(c->logout(), 10s);
    }
}

} // namespace
