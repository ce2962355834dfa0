// Connects that meet a delay-test core, a second connect, a disconnect, a sign-out, an exit of the
// application or an exit of the core while they are under way.
#include "controller_access.h"
#include "controller_fixture.h"

#include <QTest>
#include <qcoro/qcorotimer.h>

#include "sim_env.h"

namespace {

// The recording system proxy, with a pause before it switches on: a test acts at that point, after
// the core has started and before the connect can end.
class PausingSystemProxy : public FakeSystemProxy {
public:
    QCoro::Task<void> enable(int port, QStringList extraEntries, bool lanBypass) override {
        if (auto action = std::exchange(beforeEnable, nullptr)) {
            action();
            while (resumeWhen && !resumeWhen())
                co_await QCoro::sleepFor(5ms);
        }
        co_await FakeSystemProxy::enable(port, std::move(extraEntries), lanBypass);
    }

    std::function<void()> beforeEnable; // runs once, at the next enable
    std::function<bool()> resumeWhen;
};

class ConnectRaceTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        CoreManagerOptions options;
        options.executableDir = dir.path();
        // The real probe rhythm: a start that is overtaken may sleep through the moment its core goes.
        options.pollInterval = 300ms;
        options.healthBudget = 1500ms;
        options.stopGrace = 400ms;
        options.tunTimeout = 3000ms;
        options.processRunner = runner;
        core = std::make_unique<CoreManager>(options);
        pausing = std::make_shared<PausingSystemProxy>();
        proxy = pausing;
        AppControllerDeps deps = makeDeps();
        deps.isElevated = [] { return true; };
        deps.testCoreIdle = 20s; // the test core stays until the test stops it
        makeController(std::move(deps));
    }

    // Runs an operation without waiting; `outcome` becomes "returned" or the error's text.
    static QCoro::Task<void> inBackground(QCoro::Task<void> operation, QString* outcome) {
        return test_support::inBackground(std::move(operation), outcome, QStringLiteral("returned"));
    }

    // The running core's process id, 0 when none runs.
    qint64 corePid() const { return core->process() ? core->process()->processId() : 0; }
    // The core is up and printing: its start waits for the controller now.
    bool coreTalks() const {
        return core->process() && core->process()->state() == QProcess::Running &&
               core->recentLines.join(u'\n').contains(QStringLiteral("Initial configuration complete"));
    }

    // How many connection cores were started, by the markers of the core log.
    int connectionStarts() const {
        return QString::fromUtf8(dir.read(QStringLiteral("logs/core.log")))
            .count(QStringLiteral(" 启动内核（连接"));
    }

    // The connection works: connected, its core answers, the system proxy points at it.
    void expectConnected() {
        EXPECT_EQ(controller->state(), VpnState::connected);
        ASSERT_TRUE(controller->api());
        ASSERT_NE(core->process(), nullptr);
        EXPECT_NO_THROW(runTask(controller->api()->ping()));
        EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);
    }

    // Nothing is left running or switched on, and no error is shown.
    void expectQuietlyDisconnected() {
        EXPECT_EQ(controller->state(), VpnState::disconnected);
        EXPECT_FALSE(controller->api());
        EXPECT_TRUE(waitUntil([&] { return core->process() == nullptr; }, 5s));
        EXPECT_EQ(proxy->pointsAt, 0);
        EXPECT_FALSE(controller->systemProxySet());
        EXPECT_FALSE(controller->lastError().has_value());
        EXPECT_FALSE(controller->lastErrorDetail().has_value());
    }

    std::shared_ptr<PausingSystemProxy> pausing;
    SimEnv env;
};

// A delay test while disconnected starts a test core that is slow to answer; Connect is pressed
// before it does. The test core's start gives up without touching the connection's core.
TEST_F(ConnectRaceTest, ConnectWhileTheTestCoreStartsKeepsTheConnectionCore) {
    env.set("KARVI_SIM_READY_DELAY_MS", "5000");
    QString tested;
    auto test = inBackground(controller->testNodeDelay(QStringLiteral("🇭🇰 香港 01")), &tested);
    ASSERT_TRUE(waitUntil([&] { return coreTalks(); }, 10s));
    const qint64 testCore = corePid();
    env.clear(); // the connection's core answers at once

    runTask(controller->connect(), 30s);
    expectConnected();
    EXPECT_NE(corePid(), testCore);

    // The interrupted test ends without a reading, and without a start failure of its own.
    ASSERT_TRUE(waitUntil([&] { return !tested.isEmpty(); }, 10s));
    EXPECT_EQ(tested, QStringLiteral("未连接，连接后可用"));
    EXPECT_TRUE(controller->delays().isEmpty());
    EXPECT_FALSE(controller->testApi());
    // Once the test has ended, its start can no longer reach the connection's core.
    expectConnected();
}

// The idle test core is slow to stop; a second Connect pressed meanwhile is ignored.
TEST_F(ConnectRaceTest, SecondConnectWhileTheTestCoreStopsIsIgnored) {
    env.set("KARVI_SIM_IGNORE_SIGTERM", "1");
    runTask(controller->testNodeDelay(QStringLiteral("🇭🇰 香港 01")), 30s);
    ASSERT_TRUE(controller->testApi());
    env.clear();

    QList<VpnState> states;
    QObject scope; // the recording ends with this test body, before the fixture's exit handling
    QObject::connect(controller.get(), &AppController::changed, &scope, [&] {
        if (states.isEmpty() || states.last() != controller->state())
            states << controller->state();
    });
    QString first;
    QString second;
    auto connecting = inBackground(controller->connect(), &first);
    EXPECT_EQ(controller->state(), VpnState::connecting);
    auto ignored = inBackground(controller->connect(), &second);
    EXPECT_EQ(second, QStringLiteral("returned")); // at once, without doing anything

    ASSERT_TRUE(waitUntil([&] { return !first.isEmpty(); }, 20s));
    EXPECT_EQ(first, QStringLiteral("returned"));
    expectConnected();
    EXPECT_EQ(connectionStarts(), 1);
    EXPECT_EQ(states, (QList<VpnState>{VpnState::connecting, VpnState::connected}));
}

// A disconnect, a sign-out or the application's exit while the core is still starting ends the
// connect quietly: no "core failed to start", no TUN text, nothing left running.
TEST_F(ConnectRaceTest, OvertakenWhileTheCoreStartsEndsQuietly) {
    enum class Action { disconnect, logout, handleExit };
    struct Case {
        const char* name;
        bool tun;
        Action action;
    };
    const Case cases[] = {
        {"disconnect while waiting for health", false, Action::disconnect},
        {"sign-out while waiting for health", false, Action::logout},
        {"disconnect while waiting for TUN", true, Action::disconnect},
        {"exit while waiting for TUN", true, Action::handleExit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe(controller).settings().tun = c.tun;
        if (c.tun)
            env.set("KARVI_SIM_TUN_NEVER_UP", "1");
        else
            env.set("KARVI_SIM_READY_DELAY_MS", "5000");
        QString outcome;
        auto connecting = inBackground(controller->connect(), &outcome);
        ASSERT_TRUE(waitUntil([&] { return coreTalks(); }, 10s));
        if (c.tun) {
            // The controller listens: past the next health probe the start waits for TUN.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return core->recentLines.join(u'\n').contains(QStringLiteral("RESTful API listening"));
                },
                10s));
            QTest::qWait(400);
        }
        ASSERT_EQ(controller->state(), VpnState::connecting);

        switch (c.action) {
        case Action::disconnect:
            runTask(controller->disconnect(), 20s);
            break;
        case Action::logout:
            runTask(controller->logout(), 20s);
            break;
        case Action::handleExit:
            runTask(controller->handleExit(), 20s);
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 10s));
        EXPECT_EQ(outcome, QStringLiteral("returned"));
        expectQuietlyDisconnected();
        EXPECT_EQ(controller->session().has_value(), c.action != Action::logout);

        env.clear();
        probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("auth"),
                                              QStringLiteral("http://127.0.0.1:1/sub")};
        dir.write(QStringLiteral("profile.yaml"), fixture("subscription.yaml"));
    }
}

// A disconnect or a sign-out while the runtime profile of a large subscription is still being built
// (off the event loop) ends the connect quietly: no core is started, and after a sign-out no
// runtime profile of the account is left behind.
TEST_F(ConnectRaceTest, OvertakenWhileTheProfileIsBuiltEndsQuietly) {
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "sign-out" : "disconnect");
        dir.write(QStringLiteral("profile.yaml"), generatedSubscription(20000));
        QFile::remove(dir.filePath(QStringLiteral("runtime.yaml")));
        QString outcome;
        auto connecting = inBackground(controller->connect(), &outcome);
        ASSERT_TRUE(waitUntil([&] { return probe(controller).workerJobs() > 0; }, 10s));
        ASSERT_EQ(controller->state(), VpnState::connecting);
        if (signOut)
            runTask(controller->logout(), 30s);
        else
            runTask(controller->disconnect(), 30s);
        ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 30s));
        EXPECT_EQ(outcome, QStringLiteral("returned"));
        expectQuietlyDisconnected();
        EXPECT_EQ(connectionStarts(), 0);
        if (signOut) {
            EXPECT_FALSE(dir.exists(QStringLiteral("runtime.yaml")));
        }
        probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("auth"),
                                              QStringLiteral("http://127.0.0.1:1/sub")};
    }
}

// The core dies after it answered its health probe, before the connect is done: the connect fails
// with the unexpected-exit text, nothing stays on.
TEST_F(ConnectRaceTest, CoreExitBeforeConnectedFailsTheConnect) {
    pausing->beforeEnable = [this] { core->process()->kill(); };
    pausing->resumeWhen = [this] { return core->process() == nullptr; };
    const QString error = errorOf(controller->connect());

    const QString expected = QStringLiteral("内核意外退出，已断开。可以重新连接 (被信号 9（SIGKILL）结束)");
    EXPECT_EQ(error, expected);
    EXPECT_EQ(controller->lastError(), expected);
    EXPECT_EQ(controller->lastErrorDetail(), expected);
    EXPECT_FALSE(controller->lastErrorEndedConnection()); // it never was connected
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(controller->api());
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_FALSE(controller->systemProxySet());

    // The next connect works and clears the message.
    runTask(controller->connect(), 30s);
    expectConnected();
    EXPECT_FALSE(controller->lastError().has_value());
}

// The application quits while a connect is about to switch the system proxy on: the connect stops
// there, and the proxy stays off.
TEST_F(ConnectRaceTest, ExitDuringAConnectLeavesTheProxyOff) {
    QString exited;
    std::optional<QCoro::Task<void>> exiting;
    pausing->beforeEnable = [&] { exiting.emplace(inBackground(controller->handleExit(), &exited)); };
    pausing->resumeWhen = [&] { return !exited.isEmpty(); };
    QString outcome;
    auto connecting = inBackground(controller->connect(), &outcome);
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 20s));

    EXPECT_EQ(exited, QStringLiteral("returned"));
    EXPECT_EQ(outcome, QStringLiteral("returned"));
    expectQuietlyDisconnected();
}

// Two delay tests while no test core runs: the second waits for the first one's start and then
// uses the same core, instead of ending it.
TEST_F(ConnectRaceTest, TwoTestsShareOneTestCoreStart) {
    QString first;
    QString second;
    auto one = inBackground(controller->testNodeDelay(QStringLiteral("🇭🇰 香港 01")), &first);
    auto two = inBackground(controller->testNodeDelay(QStringLiteral("🇯🇵 日本 02")), &second);
    ASSERT_TRUE(waitUntil([&] { return !first.isEmpty() && !second.isEmpty(); }, 20s));
    EXPECT_EQ(first, QStringLiteral("returned"));
    EXPECT_EQ(second, QStringLiteral("returned"));
    EXPECT_TRUE(controller->delayOf(QStringLiteral("🇭🇰 香港 01")).has_value());
    EXPECT_TRUE(controller->delayOf(QStringLiteral("🇯🇵 日本 02")).has_value());
    EXPECT_EQ(QString::fromUtf8(dir.read(QStringLiteral("logs/core.log")))
                  .count(QStringLiteral(" 启动内核（测速）")),
              1);
}

// Disconnect while disconnected repairs what a crash left, but the idle test core is no stale
// core: it keeps running, and its client keeps working.
TEST_F(ConnectRaceTest, SelfHealLeavesTheIdleTestCoreAlone) {
    runTask(controller->testNodeDelay(QStringLiteral("🇭🇰 香港 01")), 30s);
    ASSERT_TRUE(controller->testApi());
    const qint64 testCore = corePid();
    ASSERT_GT(testCore, 0);

    runTask(controller->disconnect(), 20s);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_NO_THROW(runTask(controller->testApi()->ping()));
    EXPECT_EQ(corePid(), testCore);
    EXPECT_EQ(dir.read(QStringLiteral("core.pid")), QByteArray::number(testCore));

    // The next test reuses it.
    runTask(controller->testNodeDelay(QStringLiteral("🇯🇵 日本 02")), 30s);
    EXPECT_EQ(corePid(), testCore);
    EXPECT_TRUE(controller->delayOf(QStringLiteral("🇯🇵 日本 02")).has_value());
}

} // namespace
