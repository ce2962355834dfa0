// Connecting in TUN mode and changing the outbound mode while connected, against the core simulator.
#include "controller_access.h"
#include "controller_fixture.h"

namespace {

class ConnectionModesTest : public ConnectionTest {
protected:
    void TearDown() override {
        ConnectionTest::TearDown();
        qunsetenv("KARVI_SIM_TUN_ERROR");
        qunsetenv("KARVI_SIM_TUN_DELAY_MS");
    }
};

TEST_F(ConnectionModesTest, TunConnectWaitsForTheAdapterAndLeavesTheSystemProxyAlone) {
    qputenv("KARVI_SIM_TUN_DELAY_MS", "200");
    elevated = true;
    runTask(controller->setTunEnabled(true));
    // With TUN the local proxy port is not checked: another program may hold it.
    QTcpServer squatter;
    ASSERT_TRUE(
        squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(controller->settings().mixedPort)));

    runTask(controller->connect(), 30s);
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_TRUE(controller->activeTun());
    EXPECT_FALSE(controller->systemProxySet());
    EXPECT_TRUE(proxy->calls.isEmpty()) << proxy->calls.join(u',').toStdString();
    const auto runtime = nlohmann::json::parse(dir.read(QStringLiteral("runtime.yaml")).toStdString());
    EXPECT_TRUE(runtime.at("tun").at("enable").get<bool>());
    // Connected only once the core reported the adapter up.
    EXPECT_EQ(simGet(QStringLiteral("/configs"))["tun"]["enable"], true);
    EXPECT_TRUE(dir.read(QStringLiteral("logs/core.log")).contains("启动内核（连接，TUN）"));

    runTask(controller->disconnect(), 30s);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_TRUE(proxy->calls.isEmpty());
}

TEST_F(ConnectionModesTest, TunThatFailsEndsTheConnectWithTheCoresReason) {
    qputenv("KARVI_SIM_TUN_ERROR", "1");
    elevated = true;
    probe(controller).settings().tun = true;
    const QString error = errorOf(controller->connect());
    EXPECT_TRUE(error.startsWith(controller->strings().tunNotUp + QStringLiteral("\n\n")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Start TUN listening error"))) << error.toStdString();
    EXPECT_EQ(controller->lastErrorDetail(), error);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(controller->api());
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_TRUE(proxy->calls.isEmpty());
}

TEST_F(ConnectionModesTest, ModeChangedWhileConnectedReachesTheCore) {
    runTask(controller->connect(), 30s); // automatic choice: the core's GLOBAL stays on DIRECT
    ASSERT_EQ(simGet(QStringLiteral("/configs"))["mode"], "rule");
    ASSERT_EQ(runTask(controller->api()->getSelected()), QStringLiteral("DIRECT"));

    runTask(controller->setMode(ProxyMode::global));
    EXPECT_EQ(simGet(QStringLiteral("/configs"))["mode"], "global");
    // Global never stays on DIRECT: the automatic choice carries everything.
    EXPECT_EQ(runTask(controller->api()->getSelected()), QStringLiteral("Fallback"));
    EXPECT_TRUE(dir.read(QStringLiteral("settings.json")).contains(R"("mode":"global")"));

    runTask(controller->setMode(ProxyMode::direct));
    EXPECT_EQ(simGet(QStringLiteral("/configs"))["mode"], "direct");
    EXPECT_EQ(controller->settings().mode, ProxyMode::direct);

    // A rules reload keeps the mode the user chose last.
    runTask(
        controller->addCustomRule({QStringLiteral("GEOIP"), QStringLiteral("CN"), QStringLiteral("DIRECT")}),
        30s);
    EXPECT_EQ(simGet(QStringLiteral("/configs"))["mode"], "direct");
}

} // namespace
