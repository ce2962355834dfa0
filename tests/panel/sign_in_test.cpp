// Sign-in flows end to end: LoginFlow and the controller against karvi-panel-sim.
#include <QSignalSpy>

#include "controller_access.h"
#include "sign_in_fixture.h"

namespace {

TEST_F(SignInTest, PlainSignInStoresTheSessionAndTrustsTheDeviceOnce) {
    // The spy is attached before the sign-in so every controller notification it causes is
    // counted.
    QSignalSpy controllerChanged(controller.get(), &AppController::changed);
    // submitPassword yields an optional error text; std::nullopt means the step succeeded.
    EXPECT_EQ(runTask(flow->submitPassword(plainEmail, plainPassword)), std::nullopt);
    EXPECT_FALSE(flow->busy);
    ASSERT_TRUE(controller->session().has_value());
    EXPECT_EQ(controller->session()->email, plainEmail);
    EXPECT_TRUE(controller->session()->subscribeUrl.startsWith(sim.origin() + QStringLiteral("/sub/")));
    ASSERT_TRUE(controller->plan().has_value());
    EXPECT_EQ(controller->plan()->planName, QStringLiteral("Basic"));
    // 1073741824 bytes is 1024 × 1024 × 1024, the Basic plan's transfer allowance in the fixture.
    EXPECT_EQ(controller->plan()->transferEnable, 1073741824);
    EXPECT_GE(controllerChanged.count(), 1);

    // The session is read back from the fake store under its key, which shows it was persisted and
    // not only held in memory.
    const auto stored =
        Session::fromJson(store->values.value(QStringLiteral("karvi_client_session")).toUtf8());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->authData, controller->session()->authData);
    // A single openSubscribe call shows the sign-in fetched the subscription once.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/access/openSubscribe")), 1);

    // The trust call finishes after submitPassword returns, so the test polls the simulator
    // instead of checking at once.
    ASSERT_TRUE(test_support::waitUntil([&] { return trustCalls(plainEmail) == 1; }));
    // The device record in the store gains the account's key in trustedFor once the trust call has
    // completed.
    ASSERT_TRUE(test_support::waitUntil([&] {
        const auto device =
            DeviceIdentity::fromJson(store->values.value(QStringLiteral("karvi_client_device")).toUtf8());
        return device && device->trustedFor.contains(DeviceIdentity::accountKey(plainEmail));
    }));

    // The subscription it points at is the fixture profile.
    const QString profile = runTask(PanelApi::downloadProfile(controller->session()->subscribeUrl));
    EXPECT_TRUE(profile.contains(QStringLiteral("Fixture A")));

    // Signed out and in again (the address typed differently): the device is not trusted twice.
    runTask(PanelApi::clearSession());
    // Clearing the client session and resetting the controller's session through probe signs out,
    // while the device record stays in the store.
    probe(controller).session().reset();
    // Leading and trailing blanks and an upper-case local part still match the same account. The
    // login count reaches 2 but the trust count stays at 1, so the already trusted account is
    // found.
    EXPECT_EQ(runTask(flow->submitPassword(QStringLiteral(" PLAIN@example.test "), plainPassword)),
              std::nullopt);
    EXPECT_TRUE(controller->session().has_value());
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/portal/auth/login")), 2);
    EXPECT_EQ(trustCalls(plainEmail), 1);
}

TEST_F(SignInTest, WrongPasswordKeepsThePasswordStepWithThePanelsWords) {
    EXPECT_EQ(runTask(flow->submitPassword(plainEmail, QStringLiteral("nope"))),
              QStringLiteral("incorrect e-mail or password"));
    EXPECT_FALSE(flow->challenge.has_value());
    EXPECT_FALSE(controller->session().has_value());
    // A refused password writes nothing to the secure store.
    EXPECT_FALSE(store->values.contains(QStringLiteral("karvi_client_session")));
}

TEST_F(SignInTest, TwoStepWithAnAuthenticatorCode) {
    EXPECT_EQ(
        runTask(flow->submitPassword(QStringLiteral("totp@example.test"), QStringLiteral("pw-totp-Secret2"))),
        std::nullopt);
    ASSERT_TRUE(flow->challenge.has_value());
    EXPECT_EQ(flow->challenge->kind, ChallengeKind::twoFactor);
    // An authenticator challenge has nothing to resend, so no countdown starts and resendIn stays
    // 0.
    EXPECT_EQ(flow->resendIn, 0);
    EXPECT_FALSE(flow->_countdownRunning());
    // A five-digit or blank entry is refused locally; the zero count on the next lines shows
    // neither reached the panel.
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("24681"))),
              QStringLiteral("Enter all 6 digits of the code"));
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("   "))), QStringLiteral("Enter the code"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/portal/auth/twoFactor/verify")), 0);
    // A wrong code returns the panel's text but leaves the challenge in place for another try.
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("111111"))), QStringLiteral("incorrect code"));
    EXPECT_TRUE(flow->challenge.has_value()); // a wrong code keeps the code step
    // The blanks around the code are trimmed before the check, so this entry signs in.
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral(" 246810 "))), std::nullopt);
    EXPECT_FALSE(flow->challenge.has_value());
    ASSERT_TRUE(controller->session().has_value());
    EXPECT_EQ(controller->session()->email, QStringLiteral("totp@example.test"));
}

TEST_F(SignInTest, TwoStepWithARecoveryCodeThatWorksOnce) {
    const QString email = QStringLiteral("totp@example.test");
    runTask(flow->submitPassword(email, QStringLiteral("pw-totp-Secret2")));
    ASSERT_TRUE(flow->challenge.has_value());
    flow->toggleRecovery();
    EXPECT_TRUE(flow->useRecovery);
    // In recovery mode a six-digit entry no longer counts as complete, because the input no longer
    // expects an authenticator code.
    EXPECT_FALSE(flow->isComplete(QStringLiteral("123456")));
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("rescue-code-7777"))), std::nullopt);
    ASSERT_TRUE(controller->session().has_value());

    // Second round: the same recovery code is refused, which shows the panel accepts each recovery
    // code once.
    probe(controller).session().reset();
    runTask(flow->submitPassword(email, QStringLiteral("pw-totp-Secret2")));
    EXPECT_FALSE(flow->useRecovery); // entering a step clears the switch
    flow->toggleRecovery();
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("rescue-code-7777"))),
              QStringLiteral("incorrect code"));
    EXPECT_FALSE(controller->session().has_value());
}

TEST_F(SignInTest, DeviceCheckByEmailWithCountdownAndResend) {
    const QString email = QStringLiteral("device@example.test");
    runTask(flow->submitPassword(email, QStringLiteral("pw-device-Secret3")));
    ASSERT_TRUE(flow->challenge.has_value());
    EXPECT_EQ(flow->challenge->kind, ChallengeKind::emailCode);
    // The address the code went to is shown masked, keeping only the first letter of the local
    // part.
    EXPECT_EQ(flow->challenge->sentTo, QStringLiteral("d***@example.test"));
    EXPECT_EQ(flow->resendIn, 45);
    EXPECT_TRUE(flow->_countdownRunning());
    const QString firstCode = sim.lastCode(email, 1);

    QSignalSpy changed(flow.get(), &LoginFlow::changed);
    // 400 ms is under a whole second, so the countdown stays at 45 and changed is not emitted.
    // After 700 ms more (1100 ms in all) one second has passed, giving 45 − 1 = 44 and one
    // notification.
    clock.advance(std::chrono::milliseconds(400));
    flow->_tick();
    EXPECT_EQ(flow->resendIn, 45); // still within the first second: no change, no notification
    EXPECT_EQ(changed.count(), 0);
    clock.advance(std::chrono::milliseconds(700));
    flow->_tick();
    EXPECT_EQ(flow->resendIn, 44);
    EXPECT_EQ(changed.count(), 1);

    // While resendIn is above zero, resend returns no error and sends no request.
    EXPECT_EQ(runTask(flow->resend()), std::nullopt); // too early: nothing is sent
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/portal/auth/deviceVerify/resend")), 0);

    // 44 s more makes 45.1 s since the code was sent, so the countdown reaches 0 and stops its
    // timer.
    clock.advance(std::chrono::seconds(44));
    flow->_tick();
    EXPECT_EQ(flow->resendIn, 0);
    EXPECT_FALSE(flow->_countdownRunning());
    sim.control(QStringLiteral("/sim/allow-resend"));
    EXPECT_EQ(runTask(flow->resend()), std::nullopt);
    // A successful resend restarts the countdown at the full 45 seconds.
    EXPECT_EQ(flow->resendIn, 45);
    const QString secondCode = sim.lastCode(email, 2);

    // Two six-digit codes can coincide, so the old code is only checked for refusal when it
    // differs from the new one.
    if (secondCode != firstCode) {
        EXPECT_EQ(runTask(flow->submitCode(firstCode)), QStringLiteral("incorrect code"));
    }
    EXPECT_EQ(runTask(flow->submitCode(secondCode)), std::nullopt);
    EXPECT_FALSE(flow->challenge.has_value());
    EXPECT_FALSE(flow->_countdownRunning());
    ASSERT_TRUE(controller->session().has_value());

    // This account's subscription is a generated profile of three nodes.
    const QString profile = runTask(PanelApi::downloadProfile(controller->session()->subscribeUrl));
    // Sim 03 present and Sim 04 absent shows exactly three generated nodes.
    EXPECT_TRUE(profile.contains(QStringLiteral("Sim 03")));
    EXPECT_FALSE(profile.contains(QStringLiteral("Sim 04")));
}

TEST_F(SignInTest, WrongCodesUntil429EndTheChallenge) {
    runTask(flow->submitPassword(QStringLiteral("device@example.test"), QStringLiteral("pw-device-Secret3")));
    ASSERT_TRUE(flow->challenge.has_value());
    const QString code = sim.lastCode(QStringLiteral("device@example.test"));
    // The wrong code is always one the real code cannot equal: 000000, or 000001 when the real
    // code is 000000.
    const QString wrong =
        code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    EXPECT_EQ(runTask(flow->submitCode(wrong)), QStringLiteral("incorrect code"));
    EXPECT_EQ(runTask(flow->submitCode(wrong)), QStringLiteral("incorrect code"));
    EXPECT_TRUE(flow->challenge.has_value());
    // The third wrong code draws the panel's "too many attempts" answer, which ends the challenge,
    // clears the countdown and leaves no session.
    EXPECT_EQ(runTask(flow->submitCode(wrong)), QStringLiteral("too many attempts, sign in again later"));
    EXPECT_FALSE(flow->challenge.has_value());
    EXPECT_EQ(flow->resendIn, 0);
    EXPECT_FALSE(controller->session().has_value());
}

TEST_F(SignInTest, UsedUpAndExpiredTicketsSendTheUserBack) {
    const QString email = QStringLiteral("totp@example.test");
    runTask(flow->submitPassword(email, QStringLiteral("pw-totp-Secret2")));
    ASSERT_TRUE(flow->challenge.has_value());
    const LoginChallenge challenge = *flow->challenge;
    // The same ticket used once elsewhere is used up here.
    runTask(PanelApi::verifyChallenge(challenge, QStringLiteral("246810")));
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("246810"))),
              QStringLiteral("ticket expired or invalid, please sign in again"));
    EXPECT_FALSE(flow->challenge.has_value());

    runTask(flow->submitPassword(email, QStringLiteral("pw-totp-Secret2")));
    ASSERT_TRUE(flow->challenge.has_value());
    // /sim/expire-tickets invalidates the new ticket on the simulator's side, giving the same
    // answer and the same return to the password step.
    sim.control(QStringLiteral("/sim/expire-tickets"));
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("246810"))),
              QStringLiteral("ticket expired or invalid, please sign in again"));
    EXPECT_FALSE(flow->challenge.has_value());
}

TEST_F(SignInTest, AcceptedCodeWhoseSignInCannotCompleteStartsOver) {
    runTask(flow->submitPassword(QStringLiteral("broken@example.test"), QStringLiteral("pw-broken-Secret5")));
    ASSERT_TRUE(flow->challenge.has_value());
    // The broken account's code is accepted, but the sign-in after it fails; the flow drops the
    // challenge instead of keeping a step that cannot finish.
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral("135790"))), QStringLiteral("internal error"));
    EXPECT_FALSE(flow->challenge.has_value());
    EXPECT_FALSE(controller->session().has_value());
}

TEST_F(SignInTest, SetupRequiredAndOfflineTexts) {
    EXPECT_EQ(runTask(flow->submitPassword(QStringLiteral("setup@example.test"),
                                           QStringLiteral("pw-setup-Secret4"))),
              QStringLiteral("Please finish setting up two-step verification on the website first"));
    // Only the controller's locale changes; the same request then returns the Chinese text.
    probe(controller).settings().locale = QStringLiteral("zh");
    EXPECT_EQ(runTask(flow->submitPassword(QStringLiteral("setup@example.test"),
                                           QStringLiteral("pw-setup-Secret4"))),
              QStringLiteral("该账号需要先在网页上完成两步验证设置"));
    // Pointing the panel at a closed port turns the same sign-in into a connection failure,
    // reported with the "network error:" prefix.
    configurePanel(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), store);
    EXPECT_EQ(runTask(flow->submitPassword(plainEmail, plainPassword)),
              QStringLiteral("network error: Connection refused"));
}

TEST_F(SignInTest, ASecondSubmitWhileBusySendsNothing) {
    // Calling submitPassword without running the task already marks the flow busy. The second call
    // then returns at once with no error, and only one login request is recorded.
    auto first = flow->submitPassword(plainEmail, plainPassword);
    EXPECT_TRUE(flow->busy);
    EXPECT_EQ(runTask(flow->submitPassword(plainEmail, plainPassword)), std::nullopt);
    const auto firstResult = runTask(std::move(first));
    EXPECT_EQ(firstResult, std::nullopt) << firstResult.value_or(QString()).toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/portal/auth/login")), 1);
}

TEST_F(SignInTest, NoSecretReachesTheDebugOutput) {
    // The list is static because qInstallMessageHandler takes a plain function pointer, so the
    // lambda cannot capture a local. It is cleared since a static survives across tests.
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { lines << message; });
    const QString email = QStringLiteral("device@example.test");
    runTask(flow->submitPassword(email, QStringLiteral("pw-device-Secret3")));
    const QString code = sim.lastCode(email);
    runTask(flow->submitCode(code));
    // The start-up path too: refresh, and a fallback line.
    runTask(probe(controller).refreshSession());
    // After sign-in the base URL is moved to a closed port, so the request below fails and adds
    // its own log lines.
    PanelApi::useBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    try {
        runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/zone")));
    } catch (const ApiException&) {
        // The simulator has no zone: 404.
    }
    // The earlier handler is restored before any assertion, so later output goes back to the
    // normal handler.
    qInstallMessageHandler(previous);

    ASSERT_TRUE(controller->session().has_value());
    // The secrets are the password, the e-mail code, the authorization value, the subscription URL
    // and its last path segment, since that segment alone could leak the URL.
    const QStringList secrets{QStringLiteral("pw-device-Secret3"), code, controller->session()->authData,
                              controller->session()->subscribeUrl,
                              controller->session()->subscribeUrl.section(u'/', -1)};
    // A non-empty capture keeps the loop below from passing with nothing to check.
    EXPECT_FALSE(lines.isEmpty());
    for (const auto& line : lines)
        for (const auto& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_F(SignInTest, EmailChallengeWithoutWaitOffersResendAtOnce) {
    runTask(
        flow->submitPassword(QStringLiteral("instant@example.test"), QStringLiteral("pw-instant-Secret7")));
    ASSERT_TRUE(flow->challenge.has_value());
    // This account's challenge comes with no wait, so resend is offered immediately and no
    // countdown runs.
    EXPECT_EQ(flow->resendIn, 0);
    EXPECT_FALSE(flow->_countdownRunning());
    EXPECT_EQ(runTask(flow->resend()), std::nullopt);
    // The second code the simulator recorded for the account shows the resend produced a fresh
    // six-character code.
    EXPECT_EQ(sim.lastCode(QStringLiteral("instant@example.test"), 2).size(), 6);
    // back leaves the code step and drops the challenge.
    flow->back();
    EXPECT_FALSE(flow->challenge.has_value());
}

TEST_F(SignInTest, DisposedFlowNotifiesNoMore) {
    QSignalSpy changed(flow.get(), &LoginFlow::changed);
    flow->toggleRecovery();
    EXPECT_EQ(changed.count(), 1);
    // After dispose, toggleRecovery and the sign-in still take effect, but changed stays at the
    // one emission from before.
    flow->dispose();
    flow->toggleRecovery();
    // A pending operation still completes and may still sign the user in.
    EXPECT_EQ(runTask(flow->submitPassword(plainEmail, plainPassword)), std::nullopt);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(controller->session().has_value());
}

TEST_F(SignInTest, WithoutASecureStoreTheSessionLivesInMemoryOnly) {
    // With the store marked unavailable, the sign-in must still succeed, write no values and log
    // the in-memory notice captured below.
    store->available = false;
    // Static for the same reason as the other capture: the handler must be a capture-free lambda.
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { lines << message; });
    const auto result = runTask(flow->submitPassword(plainEmail, plainPassword));
    qInstallMessageHandler(previous);
    EXPECT_EQ(result, std::nullopt);
    ASSERT_TRUE(controller->session().has_value());
    EXPECT_TRUE(store->values.isEmpty());
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[api] no secure store available: the session is kept in memory only")))
        << lines.join(u'\n').toStdString();
}

} // namespace
