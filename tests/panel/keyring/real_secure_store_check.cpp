// The session survives in the real secure store (QtKeychain over the Secret Service). Runs inside
// with-keyring.sh; the other tests use the in-memory fake.
#include <gtest/gtest.h>

#include "panel/panel_api.h"
#include "platform/secure_store.h"
#include "run_task.h"

using test_support::runTask;

TEST(RealSecureStore, SavesRestoresAndClearsASession) {
    PanelApi::Options options;
    options.defaultBaseUrl = QStringLiteral("http://127.0.0.1:9");
    options.secureStore = SecureStore::system();
    PanelApi::configure(options);

    const Session session{QStringLiteral("keyring@example.test"), QStringLiteral("Bearer keyring-auth"),
                          QStringLiteral("http://127.0.0.1:9/sub/abc")};
    runTask(PanelApi::saveSession(session));
    // A fresh client state reads it back from the store, not from memory.
    PanelApi::configure(options);
    const auto restored = runTask(PanelApi::restoreSession());
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->email, session.email);
    EXPECT_EQ(restored->authData, session.authData);
    EXPECT_EQ(restored->subscribeUrl, session.subscribeUrl);

    // The device entry lives beside it and survives clearing the session.
    const DeviceIdentity device = runTask(PanelApi::device());
    runTask(PanelApi::clearSession());
    PanelApi::configure(options);
    EXPECT_FALSE(runTask(PanelApi::restoreSession()).has_value());
    EXPECT_EQ(runTask(PanelApi::device()).id, device.id);
}
