// The session at start-up: restored from the store, refreshed against the panel, erased when the
// panel rejects it, kept when the panel cannot be reached.
#include <gtest/gtest.h>

#include "controller_access.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using namespace panel_test;
using test_support::runTask;

namespace {

// The key under which the session JSON sits in the secure store; tests seed it before start-up and
// inspect it afterwards.
const QString sessionKey = QStringLiteral("karvi_client_session");

class StartupSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output().toStdString(); }

    // A controller started against `origin` with `stored` in its secure store.
    std::unique_ptr<AppController> startWith(const QString& origin, const std::optional<Session>& stored) {
        store = std::make_shared<FakeSecureStore>();
        if (stored)
            store->values.insert(sessionKey, QString::fromUtf8(stored->toJson()));
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.secureStore = store;
        const QString path = dir.path();
        // The data directory points at a temporary directory that lives as long as the fixture.
        deps.locateDataDir = [path] { return path; };
        auto controller = std::make_unique<AppController>(std::move(deps));
        // The panel is configured only after construction, as in the sign-in fixture, so the fake
        // store stays the one in use.
        configurePanel(origin, store);
        // init is run to completion, so callers see the controller after its start-up work.
        runTask(controller->init());
        return controller;
    }

    // A real authorization value for `email` from the simulator.
    Session signedIn(const QString& email, const QString& password) {
        // A throwaway store keeps this login from writing into the store a test seeds afterwards.
        configurePanel(sim.origin(), std::make_shared<FakeSecureStore>());
        const LoginResult result = runTask(PanelApi::login(email, password));
        // get_if yields null when the login ended in something other than LoginDone. The EXPECT
        // records that, and an empty Session is returned instead.
        const auto* done = std::get_if<LoginDone>(&result);
        EXPECT_NE(done, nullptr);
        return done ? done->session : Session();
    }

    int trustCalls(const QString& email) {
        const auto stats = sim.control(QStringLiteral("/sim/stats"));
        return stats["trust_calls"].value(email.toStdString(), 0);
    }

    PanelSimulator sim{fixture(QStringLiteral("accounts.json"))};
    TempDataDir dir;
    std::shared_ptr<FakeSecureStore> store;
};

TEST_F(StartupSessionTest, NoStoredSessionMeansSignIn) {
    auto controller = startWith(sim.origin(), std::nullopt);
    EXPECT_TRUE(controller->ready());
    EXPECT_FALSE(controller->session().has_value());
}

TEST_F(StartupSessionTest, ValidSessionIsRefreshedAndTheDeviceTrusted) {
    Session stored = signedIn(QStringLiteral("plain@example.test"), QStringLiteral("pw-plain-Secret1"));
    const QString currentUrl = stored.subscribeUrl;
    // The stored URL is made stale, pointing at port 1. The checks below show start-up replaced it
    // with the current one in memory and in the store.
    stored.subscribeUrl = QStringLiteral("http://127.0.0.1:1/sub/stale");
    auto controller = startWith(sim.origin(), stored);
    ASSERT_TRUE(controller->session().has_value());
    EXPECT_EQ(controller->session()->subscribeUrl, currentUrl);
    ASSERT_TRUE(controller->plan().has_value());
    EXPECT_EQ(controller->plan()->uploaded, 1024);
    // uploaded and expiredAt are the fixture's values for this account, so a match proves the plan
    // came from the panel.
    EXPECT_EQ(controller->plan()->expiredAt, 1900000000);
    EXPECT_EQ(Session::fromJson(store->values.value(sessionKey).toUtf8())->subscribeUrl, currentUrl);
    EXPECT_TRUE(
        test_support::waitUntil([&] { return trustCalls(QStringLiteral("plain@example.test")) == 1; }));
}

TEST_F(StartupSessionTest, RejectedSessionIsErased) {
    // The simulator refuses this authorization value, so start-up must erase the stored session
    // and leave no plan.
    const Session revoked{QStringLiteral("plain@example.test"), QStringLiteral("Bearer sim_revoked"),
                          sim.origin() + QStringLiteral("/sub/x")};
    auto controller = startWith(sim.origin(), revoked);
    EXPECT_TRUE(controller->ready());
    EXPECT_FALSE(controller->session().has_value());
    EXPECT_FALSE(controller->plan().has_value());
    EXPECT_FALSE(store->values.contains(sessionKey));

    // A session revoked on the panel after sign-in goes the same way.
    const Session real = signedIn(QStringLiteral("plain@example.test"), QStringLiteral("pw-plain-Secret1"));
    // The revoke call is keyed by e-mail; afterwards the real authorization value from the sign-in
    // above is refused like the made-up one.
    sim.control(QStringLiteral("/sim/revoke"), R"({"email": "plain@example.test"})");
    auto again = startWith(sim.origin(), real);
    EXPECT_FALSE(again->session().has_value());
    EXPECT_FALSE(store->values.contains(sessionKey));
}

TEST_F(StartupSessionTest, OfflineOrAnIntermediarysPageKeepsTheSession) {
    const Session stored{QStringLiteral("plain@example.test"), QStringLiteral("Bearer sim_whatever"),
                         QStringLiteral("http://127.0.0.1:1/sub/x")};
    // With the panel unreachable, the stored session is kept as it was, and no plan is loaded.
    auto offline = startWith(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), stored);
    EXPECT_TRUE(offline->ready());
    ASSERT_TRUE(offline->session().has_value());
    EXPECT_EQ(offline->session()->authData, stored.authData);
    EXPECT_FALSE(offline->plan().has_value());
    EXPECT_TRUE(store->values.contains(sessionKey));

    // 403 with an HTML page is not the panel's refusal: the session stays.
    const QByteArray login =
        QStringLiteral(R"({"email":"edge@example.test","password":"pw-edge-Secret6","device_id":"%1"})")
            .arg(QString(64, u'a'))
            .toUtf8();
    const auto answer = sim.control(QStringLiteral("/api/v1/portal/auth/login"), login);
    // value with an empty default gives an empty token when auth_data is absent, and the ASSERT
    // below catches that.
    const QString token = QString::fromStdString(answer["data"].value("auth_data", std::string()));
    ASSERT_FALSE(token.isEmpty());
    auto edge =
        startWith(sim.origin(), Session{QStringLiteral("edge@example.test"), token, stored.subscribeUrl});
    ASSERT_TRUE(edge->session().has_value());
    EXPECT_EQ(edge->session()->authData, token);
    EXPECT_TRUE(store->values.contains(sessionKey));
}

TEST_F(StartupSessionTest, WorthlessStoredRecordsGiveNoSession) {
    // The cases are text that is not JSON, a JSON array, and an object whose subscribe_url is
    // empty; none may become a session.
    for (const QString& text : {QStringLiteral("not json"), QStringLiteral("[]"),
                                QStringLiteral(R"({"email":"a","auth_data":"x","subscribe_url":""})")}) {
        SCOPED_TRACE(text.toStdString());
        store = std::make_shared<FakeSecureStore>();
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.secureStore = store;
        store->values.insert(sessionKey, text);
        // Only restoreSession is run, not init, so each record is judged without a refresh against
        // the panel.
        AppController controller(std::move(deps));
        configurePanel(sim.origin(), store);
        runTask(probe(controller).restoreSession());
        EXPECT_FALSE(controller.session().has_value());
    }
}

} // namespace
