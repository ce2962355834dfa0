// The device identity with a keychain that answers late, fails or is locked at start-up: what could
// not be read is never replaced, and the stored identity is taken up once the keychain answers.
#include <gtest/gtest.h>

#include "fake_secure_store.h"
#include "panel_test_support.h"
#include "run_task.h"

using namespace panel_test;
using namespace std::chrono_literals;
using test_support::runTask;

namespace {

const QString deviceKey = QStringLiteral("karvi_client_device");
const QString plainEmail = QStringLiteral("plain@example.test");
const QString otherEmail = QStringLiteral("device@example.test");

class DeviceIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.output().toStdString();
        // A real authorization value, fetched with a store of its own.
        configurePanel(sim.origin(), std::make_shared<FakeSecureStore>());
        const LoginResult result = runTask(PanelApi::login(plainEmail, QStringLiteral("pw-plain-Secret1")));
        const auto* done = std::get_if<LoginDone>(&result);
        ASSERT_NE(done, nullptr);
        authData = done->session.authData;
    }

    void useStore(std::shared_ptr<FakeSecureStore> store, std::chrono::milliseconds retry) {
        PanelApi::Options options;
        options.defaultBaseUrl = sim.origin();
        options.connectTimeout = 2000ms;
        options.receiveTimeout = 2000ms;
        options.secureStore = std::move(store);
        options.hostName = [] { return QStringLiteral("test-host"); };
        options.deviceRetryInterval = retry;
        PanelApi::configure(std::move(options));
    }

    int trustCalls(const QString& email) {
        const auto stats = sim.control(QStringLiteral("/sim/stats"));
        return stats["trust_calls"].value(email.toStdString(), 0);
    }

    PanelSimulator sim{fixture(QStringLiteral("accounts.json"))};
    QString authData;
};

TEST_F(DeviceIdentityTest, AnUnreadableKeychainNeverLosesTheStoredIdentity) {
    DeviceIdentity stored = DeviceIdentity::generate();
    stored.trustedFor.insert(DeviceIdentity::accountKey(plainEmail));
    const QString record = QString::fromUtf8(stored.toJson());

    struct Case {
        const char* what;
        void (*breakStore)(FakeSecureStore&);
        void (*healStore)(FakeSecureStore&);
    };
    const Case cases[] = {
        {"answering late",
         [](FakeSecureStore& s) {
             s.answerDelay = 400ms;
             s.timeLimit = 50ms;
         },
         [](FakeSecureStore& s) { s.answerDelay = 0ms; }},
        {"failing", [](FakeSecureStore& s) { s.failReads = true; },
         [](FakeSecureStore& s) { s.failReads = false; }},
        {"locked", [](FakeSecureStore& s) { s.locked = true; }, [](FakeSecureStore& s) { s.locked = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<FakeSecureStore>();
        store->values.insert(deviceKey, record);
        c.breakStore(*store);
        useStore(store, 300ms);
        const int trustedBefore = trustCalls(plainEmail) + trustCalls(otherEmail);

        // At start-up: nothing is trusted or written while the record cannot be read.
        runTask(PanelApi::trustDeviceOnce(authData, otherEmail));
        EXPECT_EQ(trustCalls(plainEmail) + trustCalls(otherEmail), trustedBefore);
        // The sign-in still gets an identity: one for this run only, never written.
        const DeviceIdentity provisional = runTask(PanelApi::device());
        EXPECT_NE(provisional.id, stored.id);
        const int reads = store->reads;
        EXPECT_EQ(runTask(PanelApi::device()).id, provisional.id);
        EXPECT_EQ(store->reads, reads); // not asked again at once
        EXPECT_EQ(store->values.value(deviceKey), record);
        EXPECT_EQ(store->writes, 0);

        // Once the keychain answers, the stored identity is back with its trusted accounts.
        c.healStore(*store);
        test_support::waitUntil([] { return false; }, 350ms); // past the retry interval
        EXPECT_EQ(runTask(PanelApi::device()).id, stored.id);
        runTask(PanelApi::trustDeviceOnce(authData, plainEmail));
        EXPECT_EQ(trustCalls(plainEmail) + trustCalls(otherEmail), trustedBefore); // trusted already
        EXPECT_EQ(store->values.value(deviceKey), record);
        runTask(PanelApi::trustDeviceOnce(authData, otherEmail));
        const auto updated = DeviceIdentity::fromJson(store->values.value(deviceKey).toUtf8());
        ASSERT_TRUE(updated.has_value());
        EXPECT_EQ(updated->id, stored.id);
        EXPECT_EQ(updated->trustedFor, (QSet<QString>{DeviceIdentity::accountKey(plainEmail),
                                                      DeviceIdentity::accountKey(otherEmail)}));
    }
}

// A store that answers "no such entry" still gets a new identity, which is written and kept; and
// an identity handed out while the store could not be read becomes the stored one then.
TEST_F(DeviceIdentityTest, AnAbsentRecordIsCreatedOnce) {
    auto store = std::make_shared<FakeSecureStore>();
    useStore(store, 0ms);
    const DeviceIdentity created = runTask(PanelApi::device());
    EXPECT_EQ(DeviceIdentity::fromJson(store->values.value(deviceKey).toUtf8())->id, created.id);
    EXPECT_EQ(runTask(PanelApi::device()).id, created.id);
    EXPECT_EQ(store->writes, 1);

    auto locked = std::make_shared<FakeSecureStore>();
    locked->locked = true;
    useStore(locked, 0ms);
    const DeviceIdentity provisional = runTask(PanelApi::device());
    EXPECT_TRUE(locked->values.isEmpty());
    locked->locked = false;
    EXPECT_EQ(runTask(PanelApi::device()).id, provisional.id);
    EXPECT_EQ(DeviceIdentity::fromJson(locked->values.value(deviceKey).toUtf8())->id, provisional.id);
}

} // namespace
