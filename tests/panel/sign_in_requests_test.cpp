// What the sign-in calls put on the wire, byte for byte (the simulator keeps the raw bodies), and
// how a failed resend of the e-mail code leaves the flow.
#include <QSignalSpy>

#include "sign_in_fixture.h"

namespace {

TEST_F(SignInTest, SignInBodiesByteForByte) {
    const QString deviceId = runTask(PanelApi::device()).id;
    const QByteArray device = deviceId.toLatin1();
    ASSERT_EQ(device.size(), 64);

    // The password as typed, with characters JSON has to escape and some it must not.
    runTask(flow->submitPassword(QStringLiteral("plain@example.test"),
                                 QStringLiteral("pa\"ss\\w\u00F6rd/<&>\t\u4E2D")));
    // An authenticator code typed with blanks around it, then an e-mail code and its resend.
    runTask(flow->submitPassword(QStringLiteral("totp@example.test"), QStringLiteral("pw-totp-Secret2")));
    ASSERT_TRUE(flow->challenge.has_value());
    const QByteArray totpTicket = flow->challenge->ticket.toLatin1();
    EXPECT_EQ(runTask(flow->submitCode(QStringLiteral(" 246810 "))), std::nullopt);
    probe(controller).session().reset();
    runTask(
        flow->submitPassword(QStringLiteral("instant@example.test"), QStringLiteral("pw-instant-Secret7")));
    ASSERT_TRUE(flow->challenge.has_value());
    const QByteArray emailTicket = flow->challenge->ticket.toLatin1();
    EXPECT_EQ(runTask(flow->resend()), std::nullopt);
    const QString code = sim.lastCode(QStringLiteral("instant@example.test"), 2);
    EXPECT_EQ(runTask(flow->submitCode(code)), std::nullopt);

    const QByteArray deviceFields =
        "\"device_id\":\"" + device +
        "\",\"device_name\":\"Windows \xC2\xB7 test-host\",\"platform\":\"windows\","
        "\"app_version\":\"1.0.18\"}";
    const auto logins = sentTo(QStringLiteral("/api/v1/portal/auth/login"));
    ASSERT_EQ(logins.size(), 3);
    EXPECT_EQ(logins[0].body,
              "{\"email\":\"plain@example.test\",\"password\":\"pa\\\"ss\\\\w\xC3\xB6rd/<&>\\t\xE4\xB8\xAD\","
              "\"two_factor\":1," +
                  deviceFields);
    EXPECT_EQ(logins[1].body,
              "{\"email\":\"totp@example.test\",\"password\":\"pw-totp-Secret2\",\"two_factor\":1," +
                  deviceFields);

    const auto twoFactor = sentTo(QStringLiteral("/api/v1/portal/auth/twoFactor/verify"));
    ASSERT_EQ(twoFactor.size(), 1);
    EXPECT_EQ(twoFactor[0].body,
              "{\"ticket\":\"" + totpTicket + "\",\"code\":\"246810\",\"device_id\":\"" + device + "\"}");

    const auto resends = sentTo(QStringLiteral("/api/v1/portal/auth/deviceVerify/resend"));
    ASSERT_EQ(resends.size(), 1);
    EXPECT_EQ(resends[0].body, "{\"ticket\":\"" + emailTicket + "\"}");

    const auto deviceChecks = sentTo(QStringLiteral("/api/v1/portal/auth/deviceVerify"));
    ASSERT_EQ(deviceChecks.size(), 1);
    EXPECT_EQ(deviceChecks[0].body,
              "{\"ticket\":\"" + emailTicket + "\",\"code\":\"" + code.toLatin1() + "\"}");

    for (const auto& request : logins + twoFactor + resends + deviceChecks)
        EXPECT_EQ(request.contentType, QStringLiteral("application/json")) << request.path.toStdString();
    // The calls with an authorization value: the gate has no body, the device trust the fields.
    const auto gates = sentTo(QStringLiteral("/api/v1/access/openSubscribe"));
    ASSERT_FALSE(gates.isEmpty());
    EXPECT_TRUE(gates[0].body.isEmpty());
    EXPECT_TRUE(gates[0].contentType.isEmpty());
    ASSERT_TRUE(test_support::waitUntil(
        [&] { return !sentTo(QStringLiteral("/api/v1/access/device/trust")).isEmpty(); }));
    EXPECT_EQ(sentTo(QStringLiteral("/api/v1/access/device/trust"))[0].body, "{" + deviceFields);
}

// A resend for a ticket the panel no longer knows returns to the password step with its words.
TEST_F(SignInTest, ResendForADeadTicketStartsOver) {
    runTask(
        flow->submitPassword(QStringLiteral("instant@example.test"), QStringLiteral("pw-instant-Secret7")));
    ASSERT_TRUE(flow->challenge.has_value());
    const int codesBefore = codesSent();
    sim.control(QStringLiteral("/sim/expire-tickets"));
    QSignalSpy changed(flow.get(), &LoginFlow::changed);
    EXPECT_EQ(runTask(flow->resend()), QStringLiteral("ticket expired or invalid, please sign in again"));
    EXPECT_FALSE(flow->challenge.has_value());
    EXPECT_FALSE(flow->busy);
    EXPECT_EQ(flow->resendIn, 0);
    EXPECT_FALSE(flow->_countdownRunning());
    EXPECT_GE(changed.count(), 2); // busy, then the password step
    EXPECT_EQ(codesSent(), codesBefore);
}

// The panel's "not yet" (429) keeps the code step: the code already sent is still good.
TEST_F(SignInTest, ResendRefusedAsTooEarlyKeepsTheCodeStep) {
    const QString email = QStringLiteral("device@example.test");
    runTask(flow->submitPassword(email, QStringLiteral("pw-device-Secret3")));
    ASSERT_TRUE(flow->challenge.has_value());
    const LoginChallenge challenge = *flow->challenge;
    const QString firstCode = sim.lastCode(email, 1);
    // The client's countdown has run out; the panel's has not.
    clock.advance(std::chrono::seconds(46));
    flow->_tick();
    ASSERT_EQ(flow->resendIn, 0);

    const auto error = runTask(flow->resend());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("please wait before asking again"))) << error->toStdString();
    ASSERT_TRUE(flow->challenge.has_value());
    EXPECT_EQ(flow->challenge->ticket, challenge.ticket);
    EXPECT_FALSE(flow->busy);
    EXPECT_EQ(codesSent(), 1);

    // The same refusal seen by the panel client: status 429, which ends a code check but is no dead ticket.
    try {
        runTask(PanelApi::resendDeviceCode(challenge));
        ADD_FAILURE() << "the resend was not refused";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.statusCode, 429);
        EXPECT_TRUE(e.endsChallenge());
        EXPECT_FALSE(e.ticketDead());
    }
    // The first code still signs in.
    EXPECT_EQ(runTask(flow->submitCode(firstCode)), std::nullopt);
    EXPECT_TRUE(controller->session().has_value());
}

} // namespace
