// Starts of the core that a stop or a newer start overtakes, and stale-core cleaning while a core of
// ours runs: every wait acts on the process its own start launched.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "run_task.h"
#include "sim_env.h"
#include "sim_helpers.h"
#include "temp_data_dir.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

class CoreStartRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreManagerOptions options;
        // The real probe rhythm: an overtaken start may sleep through the moment its core goes.
        options.pollInterval = 300ms;
        options.healthBudget = 1500ms;
        options.stopGrace = 400ms;
        manager = std::make_unique<CoreManager>(options);
        manager->onExit = [this](int code, QString hint) { exits.append({code, hint}); };
    }

    // A runtime profile of its own for each core, with its own controller port.
    struct Core {
        QString profile;
        QString controller;
    };
    Core profile(const QString& name) {
        const int port = sim_helpers::freePort();
        dir.write(name, QByteArray::fromStdString(sim_helpers::profile(port, secret).dump()));
        return {dir.filePath(name), QStringLiteral("127.0.0.1:%1").arg(port)};
    }

    QCoro::Task<void> start(Core c) {
        co_await manager->start(c.profile, c.controller, sim_helpers::simulatorPath(), dir.path(), secret);
    }

    // Starts without waiting; `outcome` becomes "started" or the error's text.
    static QCoro::Task<void> inBackground(QCoro::Task<void> operation, QString* outcome) {
        return test_support::inBackground(std::move(operation), outcome, QStringLiteral("started"));
    }

    qint64 corePid() const { return manager->process() ? manager->process()->processId() : 0; }
    // The core is up and printing: its start waits for the controller now.
    bool coreTalks() const {
        return manager->process() && manager->process()->state() == QProcess::Running &&
               manager->recentLines.join(u'\n').contains(QStringLiteral("Initial configuration complete"));
    }

    bool answers(const Core& c) {
        try {
            runTask(ClashApi(c.controller, secret).ping(), 5s);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    TempDataDir dir;
    QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
    std::unique_ptr<CoreManager> manager;
    QList<std::pair<int, QString>> exits;
    SimEnv env;
};

// A stop while the core starts ends that start as cancelled: no start failure, no exit report.
TEST_F(CoreStartRaceTest, StopDuringStartCancelsIt) {
    env.set("KARVI_SIM_READY_DELAY_MS", "5000");
    QString outcome;
    auto starting = inBackground(start(profile(QStringLiteral("a.json"))), &outcome);
    ASSERT_TRUE(waitUntil([&] { return coreTalks(); }, 10s));

    runTask(manager->stop());
    ASSERT_TRUE(waitUntil([&] { return !outcome.isEmpty(); }, 10s));
    EXPECT_EQ(outcome, CoreStartCancelled().message());
    EXPECT_EQ(manager->process(), nullptr);
    EXPECT_FALSE(manager->isLogOpen());
    EXPECT_TRUE(exits.isEmpty());
}

// A newer start takes over from one still waiting for its core: the older one gives up, and never
// stops the newer core.
TEST_F(CoreStartRaceTest, NewerStartKeepsItsCore) {
    env.set("KARVI_SIM_READY_DELAY_MS", "5000");
    QString older;
    auto first = inBackground(start(profile(QStringLiteral("a.json"))), &older);
    ASSERT_TRUE(waitUntil([&] { return coreTalks(); }, 10s));
    env.clear();

    const Core newer = profile(QStringLiteral("b.json"));
    runTask(start(newer), 10s);
    const qint64 pid = corePid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return !older.isEmpty(); }, 10s));
    EXPECT_EQ(older, CoreStartCancelled().message());

    EXPECT_EQ(corePid(), pid);
    EXPECT_TRUE(answers(newer));
    EXPECT_TRUE(manager->isLogOpen());
    EXPECT_EQ(dir.read(QStringLiteral("core.pid")), QByteArray::number(pid));
    EXPECT_TRUE(exits.isEmpty());
}

// A run names one launched process: it ends with a stop (no exit recorded) or with an exit of its
// own (code and hint recorded), and a newer run is another one.
TEST_F(CoreStartRaceTest, RunsNameTheirOwnProcess) {
    const Core c = profile(QStringLiteral("a.json"));
    runTask(start(c), 10s);
    const quint64 crashed = manager->currentRun();
    ASSERT_TRUE(manager->isRunning(crashed));
    manager->process()->kill();
    ASSERT_TRUE(waitUntil([&] { return !manager->isRunning(crashed); }, 5s));
    const auto exit = manager->exitOf(crashed);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->code, 137);
    EXPECT_EQ(exits.size(), 1);

    runTask(start(c), 10s);
    const quint64 stopped = manager->currentRun();
    EXPECT_NE(stopped, crashed);
    EXPECT_FALSE(manager->isRunning(crashed));
    runTask(manager->stop());
    EXPECT_FALSE(manager->isRunning(stopped));
    EXPECT_EQ(manager->currentRun(), 0u);
    EXPECT_FALSE(manager->exitOf(stopped).has_value());
    EXPECT_EQ(exits.size(), 1);
}

// Cleaning up a stale core never ends the core this manager runs, nor forgets its pid file.
TEST_F(CoreStartRaceTest, KillStaleSparesTheRunningCore) {
    const Core c = profile(QStringLiteral("a.json"));
    runTask(start(c), 10s);
    const qint64 pid = corePid();
    ASSERT_GT(pid, 0);

    runTask(manager->killStale(dir.path()), 10s);
    EXPECT_TRUE(answers(c));
    EXPECT_EQ(corePid(), pid);
    EXPECT_EQ(dir.read(QStringLiteral("core.pid")), QByteArray::number(pid));
    EXPECT_TRUE(exits.isEmpty());
}

} // namespace
