// The controller's connection lifecycle, node selection and delay tests against the core simulator.
#include "controller_access.h"
#include "controller_fixture.h"

#include <future>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotimer.h>

namespace {

TEST_F(ConnectionTest, ConnectsThroughTheSystemProxyAndDisconnectsCleanly) {
    QList<VpnState> states;
    QObject scope; // the listener ends with this test body, before the tear-down notifies again
    QObject::connect(controller.get(), &AppController::changed, &scope, [&] {
        if (states.isEmpty() || states.last() != controller->state())
            states << controller->state();
    });
    runTask(controller->connect(), 30s);

    EXPECT_EQ(controller->state(), VpnState::connected);
    ASSERT_TRUE(controller->api());
    ASSERT_NE(core->process(), nullptr);
    EXPECT_TRUE(dir.exists(QStringLiteral("runtime.yaml")));
    EXPECT_TRUE(dir.exists(QStringLiteral("controller.key")));
    EXPECT_EQ(controller->mainGroup(), QStringLiteral("Proxy"));
    EXPECT_EQ(controller->nodes().size(), 3);
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Proxy")), QStringLiteral("Fallback"));
    // The system proxy points at the local port, with the detected suffix among the overrides.
    EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);
    EXPECT_TRUE(proxy->lastExtra.contains(QStringLiteral("*.corp.example")));
    EXPECT_TRUE(proxy->lastLanBypass);
    EXPECT_TRUE(controller->systemProxySet());
    EXPECT_EQ(controller->activeMixedPort(), controller->settings().mixedPort);
    EXPECT_TRUE(controller->activeBypass().domains.contains(QStringLiteral("corp.example")));
    // The core runs with our secret on the picked port.
    EXPECT_EQ(simGet(QStringLiteral("/configs"))["mode"], "rule");

    runTask(controller->disconnect(), 30s);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(controller->api());
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_FALSE(controller->systemProxySet());
    EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
    EXPECT_EQ(states, (QList<VpnState>{VpnState::connecting, VpnState::connected, VpnState::stopping,
                                       VpnState::disconnected}));
}

TEST_F(ConnectionTest, RefusalsHappenBeforeAnythingStarts) {
    // Not signed in: nothing changes at all.
    probe(controller).session().reset();
    EXPECT_EQ(errorOf(controller->connect()), QStringLiteral("请先登录"));
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(controller->lastErrorDetail().has_value());
    probe(controller).session() =
        Session{QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1/s")};

    // TUN without administrator rights: refused before the subscription is read or downloaded.
    QFile::remove(dir.filePath(QStringLiteral("profile.yaml")));
    probe(controller).settings().tun = true;
    runTask(controller->switchLocale());
    EXPECT_EQ(errorOf(controller->connect()), AppStrings::en().tunNeedsAdmin);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_EQ(controller->lastErrorDetail(), AppStrings::en().tunNeedsAdmin);

    // The local proxy port held by another program: refused with the port's text.
    dir.write(QStringLiteral("profile.yaml"), fixture("subscription.yaml"));
    probe(controller).settings().tun = false;
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    probe(controller).settings().mixedPort = squatter.serverPort();
    const QString error = errorOf(controller->connect());
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Local proxy port %1 is unavailable").arg(squatter.serverPort())))
        << error.toStdString();
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_TRUE(proxy->calls.isEmpty());
}

TEST_F(ConnectionTest, TunWithoutRightsCanConnectThroughTheSystemProxyOnce) {
    probe(controller).settings().tun = true;
    EXPECT_THROW(runTask(controller->connect(), 30s), TunUnavailable);
    EXPECT_EQ(controller->state(), VpnState::disconnected);

    runTask(controller->connectWithoutTun(), 30s);
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_FALSE(controller->activeTun());
    EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);
    EXPECT_TRUE(controller->settings().tun); // the setting stays for a later connect with rights
    // Once: a reconnect asks for TUN again and is refused as before.
    EXPECT_THROW(runTask(controller->reconnect(), 30s), TunUnavailable);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(proxy->pointsAt, 0);
}

TEST_F(ConnectionTest, ReconnectTakesTheNewSettingsAndOnlyActsWhileConnected) {
    const int first = freePort();
    const int second = freePort();
    probe(controller).settings().mixedPort = first;
    runTask(controller->reconnect(), 30s); // not connected: nothing starts
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(core->process(), nullptr);

    runTask(controller->connect(), 30s);
    EXPECT_EQ(controller->runningMixedPort(), first);
    EXPECT_TRUE(runTask(controller->setMixedPort(second), 30s)); // waits for the next connect
    EXPECT_EQ(controller->runningMixedPort(), first);
    runTask(controller->reconnect(), 30s);
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_EQ(controller->runningMixedPort(), second);
    EXPECT_EQ(controller->activeMixedPort(), second);
    EXPECT_EQ(proxy->pointsAt, second);
}

TEST_F(ConnectionTest, StoredChoicesAreAppliedWhenTheyStillExist) {
    probe(controller).settings().node = QStringLiteral("gone node");
    probe(controller)
        .settings()
        .groupSelections.insert(QStringLiteral("Streaming"), QStringLiteral("🇭🇰 香港 01"));
    probe(controller).settings().groupSelections.insert(QStringLiteral("Vanished"), QStringLiteral("x"));
    runTask(controller->connect(), 30s);
    auto selected = runTask(controller->api()->getAllSelected());
    EXPECT_EQ(selected.value(QStringLiteral("Proxy")),
              QStringLiteral("Fallback")); // the missing node was not applied
    EXPECT_EQ(selected.value(QStringLiteral("Streaming")), QStringLiteral("🇭🇰 香港 01"));
    EXPECT_EQ(controller->groupNow(), selected);
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Vanished")),
              QStringLiteral("x")); // kept
}

TEST_F(ConnectionTest, ANodeChoiceTheCoreRefusesChangesNothingAndIsReported) {
    runTask(controller->connect(), 30s);
    const QString jp = QStringLiteral("🇯🇵 日本 02");
    runTask(controller->selectNode(jp), 30s);
    const auto before = runTask(controller->api()->getAllSelected());
    EXPECT_EQ(before.value(QStringLiteral("Proxy")), jp);
    EXPECT_EQ(controller->groupNow().value(QStringLiteral("Proxy")), jp);
    const auto shownBefore = controller->groupNow();
    int notified = 0;
    QObject scope; // the listener ends with this test body, before the tear-down notifies again
    QObject::connect(controller.get(), &AppController::changed, &scope, [&] { ++notified; });

    // The core does not know the node: the refusal reaches the caller, and the choice, what the
    // pages show and what is stored all stay as they were.
    EXPECT_FALSE(errorOf(controller->selectNode(QStringLiteral("no such node"))).isEmpty());
    EXPECT_EQ(controller->settings().node, jp);
    EXPECT_EQ(controller->groupNow(), shownBefore);
    EXPECT_EQ(controller->settings().groupSelections.value(QStringLiteral("Proxy")), jp);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(runTask(controller->api()->getAllSelected()), before);
    QFile choices(QDir(controller->accountDataDir()).filePath(QStringLiteral("choices.json")));
    if (choices.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(choices.readAll().contains("no such node"));
    }

    // Back to the automatic choice: accepted, shown and stored.
    runTask(controller->selectNode(std::nullopt), 30s);
    EXPECT_FALSE(controller->settings().node.has_value());
    EXPECT_EQ(runTask(controller->api()->getAllSelected()).value(QStringLiteral("Proxy")),
              QStringLiteral("Fallback"));
    EXPECT_GT(notified, 0);
}

TEST_F(ConnectionTest, AReadingOfTheGroupsOvertakenByAChoiceIsDropped) {
    runTask(controller->connect(), 30s);
    const QString hk = QStringLiteral("🇭🇰 香港 01");
    const QString streaming = QStringLiteral("Streaming");
    ASSERT_NE(controller->groupNow().value(streaming), hk);

    // The worker is held, so the reading of the core's groups waits there with what it saw before
    // the choice; the choice completes meanwhile.
    std::promise<void> gate;
    bool opened = false;
    const auto openAtEnd = qScopeGuard([&] { // a failed check must not leave the worker held
        if (!opened)
            gate.set_value();
    });
    QCoro::Task<void> held = probe(controller).offThread([open = gate.get_future().share()] { open.wait(); });
    QCoro::Task<void> reading = controller->refreshGroupNow();
    ASSERT_TRUE(waitUntil([&] { return probe(controller).workerJobs() == 2; }, 10s));
    runTask(controller->selectGroupProxy(streaming, hk), 30s);
    EXPECT_EQ(controller->groupNow().value(streaming), hk);

    gate.set_value();
    opened = true;
    runTask(std::move(reading), 10s);
    runTask(std::move(held), 10s);
    EXPECT_EQ(controller->groupNow().value(streaming), hk);
    EXPECT_EQ(runTask(controller->api()->getAllSelected()).value(streaming), hk);

    // A reading asked for after the choice lands as usual.
    runTask(controller->refreshGroupNow(), 10s);
    EXPECT_EQ(controller->groupNow(), runTask(controller->api()->getAllSelected()));
}

TEST_F(ConnectionTest, GlobalModeNeverStaysOnDirect) {
    for (const auto& chosen :
         {std::optional<QString>(QStringLiteral("🇯🇵 日本 02")), std::optional<QString>()}) {
        SCOPED_TRACE(chosen.value_or(QStringLiteral("(automatic)")).toStdString());
        probe(controller).settings().mode = ProxyMode::global;
        probe(controller).settings().node = chosen;
        runTask(controller->connect(), 30s);
        EXPECT_EQ(runTask(controller->api()->getSelected()), chosen.value_or(QStringLiteral("Fallback")));
        runTask(controller->disconnect(), 30s);
    }
}

TEST_F(ConnectionTest, UnexpectedCoreExitTearsDownAndExplains) {
    runTask(controller->connect(), 30s);
    ASSERT_NE(core->process(), nullptr);
    core->process()->kill(); // SIGKILL: reported as 128 + 9
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::disconnected; }, 10s));
    ASSERT_TRUE(controller->lastError().has_value());
    // A connection that was up and ended: said so, with how the core ended in words.
    EXPECT_EQ(*controller->lastError(),
              QStringLiteral("内核意外退出，已断开。可以重新连接 (被信号 9（SIGKILL）结束)"));
    EXPECT_TRUE(controller->lastErrorEndedConnection());
    EXPECT_EQ(controller->lastErrorDetail(), controller->lastError());
    EXPECT_FALSE(controller->api());
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_TRUE(waitUntil([&] { return core->process() == nullptr; }, 5s));

    // A later connect clears the message.
    runTask(controller->connect(), 30s);
    EXPECT_FALSE(controller->lastError().has_value());
    EXPECT_FALSE(controller->lastErrorEndedConnection());
}

TEST_F(ConnectionTest, DisconnectWhileDisconnectedRepairsAStaleSystemProxy) {
    probe(controller).settings().mixedPort = 8123;
    proxy->pointsAt = 7689; // left by a crash before the port was changed
    runTask(controller->disconnect());
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_EQ(proxy->calls, (QStringList{QStringLiteral("disableIfPointingTo 8123"),
                                         QStringLiteral("disableIfPointingTo 7689")}));
    EXPECT_EQ(controller->state(), VpnState::disconnected);

    proxy->calls.clear();
    proxy->pointsAt = 9999; // another program's proxy stays
    runTask(controller->disconnect());
    EXPECT_EQ(proxy->pointsAt, 9999);
}

TEST_F(ConnectionTest, GroupDelayTestKeepsEightRequestsInFlight) {
    dir.write(QStringLiteral("profile.yaml"), generatedSubscription(20));
    runTask(controller->connect(), 30s);
    ASSERT_EQ(controller->mainGroup(), QStringLiteral("Many"));
    runTask(controller->testDelays(), 30s);
    const auto counters = simGet(QStringLiteral("/sim/delays"));
    EXPECT_EQ(counters["maxInFlight"], 8);
    EXPECT_EQ(counters["total"], 20);
    EXPECT_EQ(controller->delays().size(), 20);
    EXPECT_EQ(controller->delayOf(QStringLiteral("node-7")), 150);
}

TEST_F(ConnectionTest, DelayTestsWhileDisconnectedUseAnIdleStoppedTestCore) {
    runTask(controller->testNodeDelay(QStringLiteral("🇭🇰 香港 01")), 30s);
    EXPECT_EQ(controller->delayOf(QStringLiteral("🇭🇰 香港 01")), 40);
    ASSERT_NE(core->process(), nullptr);
    const qint64 firstCore = core->process()->processId();
    EXPECT_TRUE(dir.exists(QStringLiteral("runtime-test.yaml")));

    // A failed measurement removes the old reading; the same test core answers.
    probe(controller).delays().insert(QStringLiteral("🇺🇸 美国 03"), 10);
    runTask(controller->testNodeDelay(QStringLiteral("🇺🇸 美国 03")), 30s);
    EXPECT_FALSE(controller->delayOf(QStringLiteral("🇺🇸 美国 03")).has_value());
    ASSERT_NE(core->process(), nullptr);
    EXPECT_EQ(core->process()->processId(), firstCore);

    // A test that outlasts the idle limit is not cut off by the stop an earlier test scheduled.
    runTask(controller->testNodeDelay(QStringLiteral("🇺🇸 美国 03")), 30s);
    ASSERT_NE(core->process(), nullptr);
    EXPECT_EQ(core->process()->processId(), firstCore);

    // Idle for longer than the limit: stopped; the next test starts a new one.
    ASSERT_TRUE(waitUntil([&] { return core->process() == nullptr; }, 5s));
    EXPECT_FALSE(controller->testApi());
    runTask(controller->testNodeDelay(QStringLiteral("🇯🇵 日本 02")), 30s);
    ASSERT_NE(core->process(), nullptr);
    EXPECT_NE(core->process()->processId(), firstCore);
}

TEST_F(ConnectionTest, ConnectingDuringAGroupTestDiscardsLaterResults) {
    dir.write(QStringLiteral("profile.yaml"), generatedSubscription(20));
    bool finished = false;
    auto test = [](AppController* c, bool* done) -> QCoro::Task<void> {
        co_await c->testGroupDelays(QStringLiteral("Many"));
        *done = true;
    }(controller.get(), &finished);
    ASSERT_TRUE(waitUntil([&] { return !controller->delays().isEmpty(); }, 10s));
    runTask(controller->connect(), 30s);
    const auto readings = controller->delays().size();
    EXPECT_LT(readings, 20);
    ASSERT_TRUE(waitUntil([&] { return finished; }, 10s));
    EXPECT_EQ(controller->delays().size(), readings);
}

// The nodes page's run is one at a time: a cancel while the test core is still starting leaves no
// run at all, and a new run ends the one under way at once and takes over the progress.
TEST_F(ConnectionTest, ANewDelayRunReplacesTheOneUnderWayAndACancelBeforeItStartsLeavesNone) {
    dir.write(QStringLiteral("profile.yaml"), generatedSubscription(100));
    QSignalSpy progress(controller.get(), &AppController::delayProgressChanged);
    QCoro::Task<void> cancelled = controller->testDelays();
    controller->cancelDelayTests(); // the test core is still being started
    runTask(std::move(cancelled), 30s);
    EXPECT_FALSE(controller->delayProgress().has_value());
    QTest::qWait(400);
    EXPECT_TRUE(controller->delays().isEmpty());

    bool firstEnded = false;
    auto first = [](AppController* c, bool* ended) -> QCoro::Task<void> {
        co_await c->testDelays();
        *ended = true;
    }(controller.get(), &firstEnded);
    ASSERT_TRUE(waitUntil(
        [&] { return controller->delayProgress() && controller->delayProgress()->done >= 8; }, 20s));
    EXPECT_EQ(controller->delayProgress()->total, 100);
    EXPECT_TRUE(controller->delayProgress()->running);
    const int before = progress.size();

    // 32 nodes take four rounds: longer than the test core's idle time (400 ms), which the end of the
    // first run must not start under the second.
    QStringList some;
    for (int i = 61; i <= 92; ++i)
        some << QStringLiteral("node-%1").arg(i);
    QCoro::Task<void> second = controller->testDelays(some);
    ASSERT_TRUE(waitUntil([&] { return firstEnded; }, 1s)) << "the run under way ends at once";
    runTask(std::move(second), 20s);
    ASSERT_TRUE(controller->delayProgress().has_value());
    EXPECT_EQ(controller->delayProgress()->done, 32);
    EXPECT_EQ(controller->delayProgress()->total, 32);
    EXPECT_FALSE(controller->delayProgress()->running);
    for (const QString& name : some)
        EXPECT_EQ(controller->delayOf(name), 150) << name.toStdString();
    EXPECT_GT(progress.size(), before);
    EXPECT_LT(controller->delays().size(), 100);

    // Cancelling with no run under way changes nothing.
    controller->cancelDelayTests();
    EXPECT_EQ(controller->delayProgress()->done, 32);
}

TEST_F(ConnectionTest, TestsNeedACoreAndAProfile) {
    probe(controller).state() = VpnState::connecting;
    EXPECT_EQ(errorOf(controller->testNodeDelay(QStringLiteral("x"))), QStringLiteral("未连接，连接后可用"));
    probe(controller).state() = VpnState::disconnected;
    // The path KARVI_CORE_PATH names is the one reported missing.
    qputenv("KARVI_CORE_PATH", "/nonexistent/karvi-core");
    EXPECT_EQ(errorOf(controller->testNodeDelay(QStringLiteral("x"))),
              QStringLiteral(
                  "未找到内核文件：KARVI_CORE_PATH 指定的 /nonexistent/karvi-core 不存在，程序目录里也没有 "
                  "mihomo。请改正该路径，或把 mihomo 放入程序目录后重试"));
    runTask(controller->switchLocale());
    EXPECT_EQ(
        errorOf(controller->testNodeDelay(QStringLiteral("x"))),
        QStringLiteral("Core binary not found: /nonexistent/karvi-core (named by KARVI_CORE_PATH) does not "
                       "exist, and there is no \"mihomo\" next to the app. Correct that path, or put "
                       "\"mihomo\" next to the app and retry."));
    // Without it, the text points at the place beside the app.
    qunsetenv("KARVI_CORE_PATH");
    EXPECT_EQ(errorOf(controller->testNodeDelay(QStringLiteral("x"))),
              QStringLiteral("Core binary \"mihomo\" not found. Put it next to the app and retry."));
}

} // namespace

namespace {

// A client killed while connected left its core running and the system proxy on; the next start
// ends that core and switches the proxy off before the UI leaves the loading page.
TEST_F(ConnectionTest, StartUpRepairsWhatAKilledClientLeftBehind) {
    // The orphan: a core started on this data directory, recorded in the pid file.
    dir.write(QStringLiteral("orphan.json"),
              R"({"mixed-port":0,"external-controller":"127.0.0.1:0","proxies":[]})");
    QProcess orphan;
    orphan.start(QStringLiteral(KARVI_BINARY_DIR "/bin/karvi-core-sim"),
                 {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"),
                  dir.filePath(QStringLiteral("orphan.json"))});
    ASSERT_TRUE(orphan.waitForStarted());
    dir.write(QStringLiteral("core.pid"), QByteArray::number(orphan.processId()));
    // An unrelated program's proxy stays; ours (the configured port) is switched off.
    AppController fresh(makeDeps());
    proxy->pointsAt = 7689;

    // Ended: gone, or a zombie waiting for this test (its parent) to reap it.
    const auto orphanEnded = [pid = orphan.processId()] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
    };
    ASSERT_FALSE(orphanEnded());
    bool repairedBeforeReady = false;
    QObject::connect(&fresh, &AppController::changed, [&] {
        if (fresh.ready() && !repairedBeforeReady)
            repairedBeforeReady = orphanEnded() && proxy->pointsAt == 0;
    });
    runTask(fresh.init(), 30s);
    EXPECT_TRUE(fresh.ready());
    EXPECT_TRUE(repairedBeforeReady);
    EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
    orphan.waitForFinished(1000); // reap it

    proxy->pointsAt = 8080; // another program's proxy
    runTask(fresh.disconnect());
    EXPECT_EQ(proxy->pointsAt, 8080);
}

} // namespace

namespace {

// The DNS detection takes a while, so the test can act while the connect is under way.
class SlowConnectTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        AppControllerDeps deps = makeDeps();
        deps.isElevated = [] { return true; };
        deps.detectDnsSuffixes = []() -> QCoro::Task<QStringList> {
            co_await QCoro::sleepFor(300ms);
            co_return QStringList();
        };
        makeController(std::move(deps));
    }

    // Starts a connect without waiting; `outcome` tells how it ended.
    QCoro::Task<void> connectInBackground(QString* outcome) {
        try {
            co_await controller->connect();
            *outcome = QStringLiteral("returned");
        } catch (const KarviException& e) {
            *outcome = e.message();
        }
    }
};

TEST_F(SlowConnectTest, SettingsChangedWhileConnectingWaitForTheNextConnect) {
    QString outcome;
    auto running = connectInBackground(&outcome);
    ASSERT_EQ(controller->state(), VpnState::connecting);
    runTask(controller->setTunEnabled(true));
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 20s));
    EXPECT_EQ(outcome, QStringLiteral("returned"));
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_FALSE(controller->activeTun());
    EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort); // the system proxy carries this connection
    EXPECT_TRUE(controller->settings().tun);                      // for the next one
}

TEST_F(SlowConnectTest, DisconnectWhileConnectingLeavesNothingRunning) {
    QString outcome;
    auto running = connectInBackground(&outcome);
    ASSERT_EQ(controller->state(), VpnState::connecting);
    runTask(controller->disconnect(), 20s);
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 20s));
    EXPECT_EQ(outcome, QStringLiteral("returned")); // ended quietly, no error shown
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_FALSE(controller->api());
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_FALSE(controller->lastErrorDetail().has_value());
}

TEST_F(ConnectionTest, ConnectWhileATestCoreStartsKeepsTheConnectionCore) {
    QString outcome;
    auto test = [](AppController* c, QString* out) -> QCoro::Task<void> {
        try {
            co_await c->testNodeDelay(QStringLiteral("🇭🇰 香港 01"));
            *out = QStringLiteral("measured");
        } catch (const KarviException& e) {
            *out = e.message();
        }
    }(controller.get(), &outcome);
    ASSERT_TRUE(probe(controller).testCoreStarting() || !outcome.isEmpty());
    runTask(controller->connect(), 30s);
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 20s));
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_FALSE(controller->testApi());
    ASSERT_NE(core->process(), nullptr);
    // The connection's core still answers, on the connection's port.
    EXPECT_EQ(simGet(QStringLiteral("/configs"))["mode"], "rule");
    runTask(controller->api()->ping());
}

} // namespace
