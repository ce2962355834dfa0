// The refresh-subscription action against the panel simulator: plan and session first, then the
// profile, which is written only while the client is disconnected and still signed in as the same
// account.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_clock.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "panel/transport_error.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using namespace panel_test;
using test_support::runTask;

namespace {

// The profile already on disk when each test begins; every test that expects the refresh not to
// write a profile compares the file against these bytes.
const QByteArray oldProfile =
    "proxies:\n  - {name: Old, type: ss, server: 192.0.2.1, port: 1, cipher: aes-128-gcm, password: x}\n"
    "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Old]}\nrules:\n  - MATCH,Proxy\n";
// Lies outside subscriptionPrefix(), so a session whose subscribeUrl starts with that prefix shows
// the refresh replaced it.
const QString oldUrl = QStringLiteral("http://127.0.0.1:1/sub/old");

class SubscriptionRefreshTest : public ::testing::Test {
protected:
    // The simulator must be up before anything else, and its output is printed if it is not. The
    // store is made before configurePanel and the deps so that the panel and the controller share
    // it. The controller's data directory is the temp folder, and the profile is written last so
    // it holds oldProfile when each test starts.
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        store = std::make_shared<FakeSecureStore>();
        configurePanel(sim.origin(), store);
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.secureStore = store;
        deps.clock = &clock;
        const QString path = dir.path();
        deps.locateDataDir = [path] { return path; };
        controller = std::make_unique<AppController>(std::move(deps));
        probe(controller).setDataDir(dir.path());
        dir.write(QStringLiteral("profile.yaml"), oldProfile);
    }

    // Signed in as `email` with a subscription URL the panel has since changed.
    void signIn(const QString& email, const QString& password) {
        // Logs in against the simulator for real to get valid authData, then swaps in the stale
        // oldUrl. It also drops the stored session key, so a stored session seen later can only
        // have come from the refresh.
        const LoginResult result = runTask(PanelApi::login(email, password));
        const auto* done = std::get_if<LoginDone>(&result);
        ASSERT_NE(done, nullptr);
        probe(controller).session() = Session{email, done->session.authData, oldUrl};
        store->values.remove(QStringLiteral("karvi_client_session"));
    }
    // The request paths the simulator has recorded so far, in order. They accumulate across a
    // test, so tests compare slices (mid(before)) or count differences.
    QStringList paths() {
        QStringList sent;
        const auto stats = sim.control(QStringLiteral("/sim/stats"));
        for (const auto& request : stats["requests"])
            sent << QString::fromStdString(request["path"].get<std::string>());
        return sent;
    }
    // Reads back what the controller last persisted under the session key; tests check only
    // whether this yields a session and what it holds.
    std::optional<Session> storedSession() {
        return Session::fromJson(store->values.value(QStringLiteral("karvi_client_session")).toUtf8());
    }
    QString subscriptionPrefix() const { return sim.origin() + QStringLiteral("/sub/"); }

    // Members are destroyed in reverse order, so the controller, which holds a raw pointer to
    // clock, goes before the clock does.
    PanelSimulator sim{fixture(QStringLiteral("accounts.json"))};
    TempDataDir dir;
    FakeClock clock;
    std::shared_ptr<FakeSecureStore> store;
    std::unique_ptr<AppController> controller;
};

// With no session the refresh reports false before any request reaches the simulator, and the
// profile keeps oldProfile.
TEST_F(SubscriptionRefreshTest, WithoutASessionNothingIsAsked) {
    EXPECT_FALSE(runTask(controller->refreshSubscription()));
    EXPECT_TRUE(paths().isEmpty());
    EXPECT_EQ(dir.read(QStringLiteral("profile.yaml")), oldProfile);
}

TEST_F(SubscriptionRefreshTest, DisconnectedRefreshReplacesPlanSessionAndProfile) {
    signIn(QStringLiteral("plain@example.test"), QStringLiteral("pw-plain-Secret1"));
    // Counted after signIn so that its login request is excluded from the sequence checked at the
    // end.
    const int before = paths().size();
    QSignalSpy changed(controller.get(), &AppController::changed);

    EXPECT_TRUE(runTask(controller->refreshSubscription()));

    ASSERT_TRUE(controller->plan().has_value());
    EXPECT_EQ(controller->plan()->planName, QStringLiteral("Basic"));
    ASSERT_TRUE(controller->session().has_value());
    EXPECT_TRUE(controller->session()->subscribeUrl.startsWith(subscriptionPrefix()));
    const auto stored = storedSession();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->subscribeUrl, controller->session()->subscribeUrl);
    EXPECT_EQ(stored->email, QStringLiteral("plain@example.test"));

    // The profile exactly as served, and the lists built from it.
    QFile served(fixture(QStringLiteral("subscription.yaml")));
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    EXPECT_EQ(dir.read(QStringLiteral("profile.yaml")), served.readAll());
    EXPECT_EQ(controller->nodes(), QStringList{QStringLiteral("Fixture A")});
    // At least two emissions: one when the plan arrives and one when the node lists are rebuilt
    // from the new profile.
    EXPECT_GE(changed.count(), 2); // the plan, then the lists

    // Information first, then the gate, then the download from the new address.
    EXPECT_EQ(paths().mid(before),
              (QStringList{QStringLiteral("/api/v1/access/getSubscribe"),
                           QStringLiteral("/api/v1/access/openSubscribe"), QStringLiteral("/sub/")}));
}

// A running connection keeps the profile it was built from; plan and session are still refreshed.
TEST_F(SubscriptionRefreshTest, BusyClientRefreshesPlanButNotTheProfile) {
    // Each round signs in again and clears the plan, so a plan present afterwards proves the
    // refresh fetched it even though the call returns false.
    for (const VpnState busy : {VpnState::connecting, VpnState::connected, VpnState::stopping}) {
        SCOPED_TRACE(static_cast<int>(busy));
        signIn(QStringLiteral("plain@example.test"), QStringLiteral("pw-plain-Secret1"));
        probe(controller).plan().reset();
        probe(controller).state() = busy;
        EXPECT_FALSE(runTask(controller->refreshSubscription()));
        // Restored before the checks so that the next round, and teardown, start from a
        // disconnected client.
        probe(controller).state() = VpnState::disconnected;
        ASSERT_TRUE(controller->plan().has_value());
        EXPECT_TRUE(controller->session()->subscribeUrl.startsWith(subscriptionPrefix()));
        EXPECT_TRUE(storedSession().has_value());
        EXPECT_EQ(dir.read(QStringLiteral("profile.yaml")), oldProfile);
        // Checked across all rounds at once: none of the three busy states ever requested a
        // download.
        EXPECT_FALSE(paths().contains(QStringLiteral("/sub/")));
    }
}

// After /sim/revoke the panel refuses the session. The refresh must throw ApiException with 401,
// and if it returns normally the test fails. Nothing changes: there is still no plan, the old URL
// remains, nothing is stored and the profile is untouched.
TEST_F(SubscriptionRefreshTest, ARefusedSessionChangesNothing) {
    signIn(QStringLiteral("plain@example.test"), QStringLiteral("pw-plain-Secret1"));
    sim.control(QStringLiteral("/sim/revoke"), R"({"email": "plain@example.test"})");
    try {
        runTask(controller->refreshSubscription());
        ADD_FAILURE() << "the refresh did not fail";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.statusCode, 401);
        EXPECT_TRUE(e.isUnauthorized());
    }
    EXPECT_FALSE(controller->plan().has_value());
    EXPECT_EQ(controller->session()->subscribeUrl, oldUrl);
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_EQ(dir.read(QStringLiteral("profile.yaml")), oldProfile);
}

// The plan and session of a successful first step stay when the download then fails.
TEST_F(SubscriptionRefreshTest, AFailedDownloadKeepsTheNewPlanAndTheOldProfile) {
    // This account gets plan "Empty" and a download that fails with status 200, so the first step
    // succeeds and the second throws.
    signIn(QStringLiteral("nosub@example.test"), QStringLiteral("pw-nosub-Secret8"));
    try {
        runTask(controller->refreshSubscription());
        ADD_FAILURE() << "the refresh did not fail";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("subscription download failed (200)"));
    }
    ASSERT_TRUE(controller->plan().has_value());
    EXPECT_EQ(controller->plan()->planName, QStringLiteral("Empty"));
    EXPECT_TRUE(controller->session()->subscribeUrl.startsWith(subscriptionPrefix()));
    EXPECT_TRUE(storedSession().has_value());
    EXPECT_EQ(dir.read(QStringLiteral("profile.yaml")), oldProfile);
    // The node list stays empty because no profile was loaded from the failed download.
    EXPECT_EQ(controller->nodes(), QStringList());
}

// What happens once the plan is in decides whether a profile is fetched and whether it may land.
TEST_F(SubscriptionRefreshTest, ChangesDuringTheRefreshDiscardTheProfile) {
    // meanwhile runs at the controller's first changed signal, after the plan is in. downloads is
    // how many extra /sub/ requests the case expects: a changed session still lets the download go
    // out and its result is thrown away, while connecting stops it before it is sent.
    struct Case {
        const char* name;
        std::function<void(AppController&)> meanwhile;
        int downloads;
    } cases[] = {
        {"signed out", [](AppController& c) { probe(c).session().reset(); }, 1},
        {"signed in as someone else",
         [](AppController& c) {
             probe(c).session() = Session{QStringLiteral("b@example.test"), QStringLiteral("other"), oldUrl};
         },
         1},
        {"connecting", [](AppController& c) { probe(c).state() = VpnState::connecting; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(QStringLiteral("plain@example.test"), QStringLiteral("pw-plain-Secret1"));
        probe(controller).state() = VpnState::disconnected;
        // Baseline count, because /sub/ requests accumulate over the cases.
        const qsizetype downloads = paths().count(QStringLiteral("/sub/"));
        // The first notification comes once the plan is in, before the download starts.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(controller.get(), &AppController::changed, controller.get(),
                                       [this, connection, meanwhile = c.meanwhile] {
                                           // Disconnecting first means meanwhile runs once, at the
                                           // first emission only. The shared_ptr lets the lambda
                                           // reach its own connection.
                                           QObject::disconnect(*connection);
                                           meanwhile(*controller);
                                       });
        EXPECT_FALSE(runTask(controller->refreshSubscription()));
        // Also disconnected here in case the signal never fired, so the handler cannot leak into
        // the next case.
        QObject::disconnect(*connection);
        EXPECT_EQ(paths().count(QStringLiteral("/sub/")), downloads + c.downloads);
        EXPECT_EQ(dir.read(QStringLiteral("profile.yaml")), oldProfile);
    }
    // The last case leaves the state at connecting, so it is put back before the controller is
    // torn down.
    probe(controller).state() = VpnState::disconnected;
}

} // namespace
