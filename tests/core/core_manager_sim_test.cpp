// The real CoreManager against the core simulator.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/core_manager.h"
#include "run_task.h"
#include "sim_env.h"
#include "sim_helpers.h"
#include "temp_data_dir.h"

using test_support::runTask;
using test_support::waitUntil;

namespace {

// Returns true only for a live process that is not a zombie. Signal 0 checks that the pid exists,
// then the state field is read two bytes after the last ')' in /proc/<pid>/stat, since the command
// name may itself contain ')'. A 'Z' there means exited but not yet reaped, which kill alone still
// reports as present.
bool processAlive(qint64 pid) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// Each test gets a fresh temporary data directory, a free controller port and a runtime profile
// written there. The options shrink the poll, health, TUN and stop intervals so that failures end
// within a few seconds.
class CoreManagerSim : public ::testing::Test {
protected:
    void SetUp() override {
        port = sim_helpers::freePort();
        controller = QStringLiteral("127.0.0.1:%1").arg(port);
        writeProfile(false);
        options.pollInterval = std::chrono::milliseconds(50);
        options.healthBudget = std::chrono::milliseconds(2000);
        options.tunTimeout = std::chrono::milliseconds(1000);
        options.stopGrace = std::chrono::milliseconds(1000);
    }

    // Rewrites runtime.yaml with the same port and secret, adding a tun section when asked. Tests
    // that need TUN call it before starting so the core reads that profile.
    void writeProfile(bool tun) {
        auto p = sim_helpers::profile(port, secret);
        if (tun)
            p["tun"] = {{"enable", true}, {"stack", "gvisor"}, {"auto-route", true}};
        dir.write(QStringLiteral("runtime.yaml"), QByteArray::fromStdString(p.dump()));
    }

    // Every manager made here records each onExit call in exits. Tests use this to assert that
    // stops and replacements report nothing, while an unexpected exit is reported exactly once.
    std::unique_ptr<CoreManager> manager() {
        auto m = std::make_unique<CoreManager>(options);
        m->onExit = [this](int code, QString hint) { exits.append({code, hint}); };
        return m;
    }

    // Starts the manager on the fixture's profile, controller address, simulator program, data
    // directory and secret. The flags default to none.
    QCoro::Task<void> start(CoreManager& m, CoreStartFlags flags = {}) {
        return m.start(dir.filePath(QStringLiteral("runtime.yaml")), controller, sim_helpers::simulatorPath(),
                       dir.path(), secret, flags);
    }

    // The message of the exception the start raises.
    template <typename Exception>
    std::optional<Exception> failureOf(CoreManager& m, CoreStartFlags flags = {}) {
        // Returns the exception when the start throws the given type, or nullopt when the start
        // succeeds. Other exception types are not caught here, and the start is bounded to 15
        // seconds.
        try {
            runTask(start(m, flags), std::chrono::seconds(15));
        } catch (const Exception& e) {
            return e;
        }
        return std::nullopt;
    }

    QString log() const { return QString::fromUtf8(dir.read(QStringLiteral("logs/core.log"))); }

    TempDataDir dir;
    int port = 0;
    QString controller;
    QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
    CoreManagerOptions options;
    QList<std::pair<int, QString>> exits;
};

// Traces a whole life. core.pid holds the child's pid while it runs, and stop removes that file,
// closes the log, ends the process and leaves exits empty.
TEST_F(CoreManagerSim, HealthyStartAndStop) {
    auto m = manager();
    runTask(start(*m));
    ASSERT_NE(m->process(), nullptr);
    const qint64 pid = m->process()->processId();
    EXPECT_EQ(dir.read(QStringLiteral("core.pid")), QByteArray::number(pid));
    EXPECT_TRUE(m->isLogOpen());

    runTask(m->stop());
    EXPECT_EQ(m->process(), nullptr);
    EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
    EXPECT_FALSE(m->isLogOpen());
    EXPECT_FALSE(processAlive(pid));
    EXPECT_TRUE(exits.isEmpty()) << "a stop is not an unexpected exit";

    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral(" 启动内核（连接）\n")));
    // Core lines are written in short, scrubbed form.
    EXPECT_TRUE(text.contains(QStringLiteral(" info RESTful API listening at: 127.0.0.1:%1\n").arg(port)))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("time=\"")));
}

// With forTest and requireTun both set, the start marker names both modes.
TEST_F(CoreManagerSim, StartMarkerNamesTestCoreAndTun) {
    writeProfile(true);
    auto m = manager();
    runTask(start(*m, {.forTest = true, .requireTun = true}));
    runTask(m->stop());
    EXPECT_TRUE(log().contains(QStringLiteral(" 启动内核（测速，TUN）\n")));
}

TEST_F(CoreManagerSim, NeverAnsweringCoreReportsItsLastSixLines) {
    SimEnv env;
    env.set("KARVI_SIM_NEVER_READY", "1").set("KARVI_SIM_NOISE_LINES", "10");
    auto m = manager();
    const auto failure = failureOf<CoreException>(*m);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("core failed to start:\n"
                                                 "simulated noise line 8\n"
                                                 "simulated noise line 9\n"
                                                 "simulated noise line 10\n"
                                                 "Initial configuration complete, total time: 1ms\n"
                                                 "Sniffer is closed\n"
                                                 "Start initial Compatible provider default"));
    EXPECT_EQ(m->process(), nullptr);
    EXPECT_FALSE(m->isLogOpen());
    EXPECT_TRUE(log().contains(QStringLiteral(" 内核没有就绪\n")));
    EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
}

// With no output at all, the failure detail falls back to a fixed text.
TEST_F(CoreManagerSim, SilentCoreReportsNoOutput) {
    SimEnv env;
    env.set("KARVI_SIM_SILENT", "1");
    auto m = manager();
    const auto failure = failureOf<CoreException>(*m);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("core failed to start:\nno core output"));
}

// The exit line counts as an error line, so it alone makes up the detail instead of the recent
// info lines. It is also written to the log.
TEST_F(CoreManagerSim, CoreExitingDuringStartReportsTheExitLineAlone) {
    SimEnv env;
    env.set("KARVI_SIM_EXIT_CODE", "3")
        .set("KARVI_SIM_EXIT_BEFORE_READY", "1")
        .set("KARVI_SIM_EXIT_AFTER_MS", "100");
    auto m = manager();
    const auto failure = failureOf<CoreException>(*m);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("core failed to start:\ncore exited with code 3"));
    EXPECT_TRUE(log().contains(QStringLiteral("\ncore exited with code 3\n")));
}

// The simulator brings TUN up after 300 ms, inside the 1 s tunTimeout, so the start succeeds.
TEST_F(CoreManagerSim, TunComesUp) {
    writeProfile(true);
    SimEnv env;
    env.set("KARVI_SIM_TUN_DELAY_MS", "300");
    auto m = manager();
    runTask(start(*m, {.requireTun = true}));
    EXPECT_NE(m->process(), nullptr);
    runTask(m->stop());
}

// A TUN error line ends the wait at once. The limit is raised to 10 s, so finishing in under 9 s
// shows the line, not the timer, stopped it. timedOut stays false, and the failed core is torn
// down.
TEST_F(CoreManagerSim, TunErrorLineEndsTheWait) {
    writeProfile(true);
    SimEnv env;
    env.set("KARVI_SIM_TUN_ERROR", "1");
    options.tunTimeout = std::chrono::seconds(10);
    auto m = manager();
    QElapsedTimer watch;
    watch.start();
    const auto failure = failureOf<TunStartException>(*m, {.requireTun = true});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->timedOut);
    EXPECT_LT(watch.elapsed(), 9000) << "the error line, not the time limit, ended the wait";
    EXPECT_EQ(CoreManager::messagesOf(failure->message()),
              QStringLiteral("Start TUN listening error: configure tun interface: operation not permitted"));
    EXPECT_EQ(m->process(), nullptr);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral(" TUN 没有就绪\n"))) << text.toStdString();
}

// With TUN never coming up, the 1 s limit expires and timedOut is set. The message is empty
// because no TUN lines were printed, and the log records the wait in whole seconds.
TEST_F(CoreManagerSim, TunThatNeverComesUpTimesOut) {
    writeProfile(true);
    SimEnv env;
    env.set("KARVI_SIM_TUN_NEVER_UP", "1");
    auto m = manager();
    const auto failure = failureOf<TunStartException>(*m, {.requireTun = true});
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->timedOut);
    EXPECT_EQ(failure->message(), QString()); // no TUN lines were printed
    EXPECT_TRUE(log().contains(QStringLiteral(" TUN 没有就绪（等了 1 秒）\n")));
    EXPECT_EQ(m->process(), nullptr);
}

// The core dies 400 ms into a 10 s TUN wait. Its exit ends the wait without a timeout, and the
// exit line becomes the message.
TEST_F(CoreManagerSim, CoreDyingWhileWaitingForTunReportsItsLines) {
    writeProfile(true);
    SimEnv env;
    env.set("KARVI_SIM_TUN_NEVER_UP", "1")
        .set("KARVI_SIM_EXIT_CODE", "2")
        .set("KARVI_SIM_EXIT_AFTER_MS", "400");
    options.tunTimeout = std::chrono::seconds(10);
    auto m = manager();
    const auto failure = failureOf<TunStartException>(*m, {.requireTun = true});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->timedOut);
    EXPECT_EQ(failure->message(), QStringLiteral("core exited with code 2"));
    EXPECT_EQ(m->process(), nullptr);
}

// Each case makes the simulator die 600 ms after a successful start. Signal 11 or 4 is reported as
// code 128 plus the signal, with the crash or CPU hint. A plain exit 7 gives no hint and signal 0.
TEST_F(CoreManagerSim, UnexpectedExitLaterReportsCodeAndHint) {
    const struct {
        const char* variable;
        const char* value;
        int code;
        QString hintStart;
        int signal; // the signal the exit tells of, apart from its code
    } cases[] = {
        {"KARVI_SIM_EXIT_SIGNAL", "11", 128 + SIGSEGV, QStringLiteral("（内核崩溃"), SIGSEGV},
        {"KARVI_SIM_EXIT_SIGNAL", "4", 128 + SIGILL, QStringLiteral("（本机 CPU"), SIGILL},
        {"KARVI_SIM_EXIT_CODE", "7", 7, QString(), 0},
    };
    // exits is cleared and a fresh manager is made for each case, so each case checks only its own
    // single report.
    for (const auto& c : cases) {
        exits.clear();
        SimEnv env;
        env.set(c.variable, c.value).set("KARVI_SIM_EXIT_AFTER_MS", "600");
        auto m = manager();
        runTask(start(*m));
        // The exit comes after start has returned, so the test waits for onExit rather than for
        // the start.
        ASSERT_TRUE(waitUntil([this] { return !exits.isEmpty(); }, std::chrono::seconds(10))) << c.value;
        EXPECT_EQ(exits.first().first, c.code);
        EXPECT_EQ(m->lastExit().code, c.code);
        EXPECT_EQ(m->lastExit().signal, c.signal);
        EXPECT_TRUE(c.hintStart.isEmpty() ? exits.first().second.isEmpty()
                                          : exits.first().second.startsWith(c.hintStart))
            << exits.first().second.toStdString();
        EXPECT_EQ(m->process(), nullptr);
        EXPECT_FALSE(m->isLogOpen());
        // The log line joins code and hint with no separator, because the hint carries its own
        // opening bracket.
        EXPECT_TRUE(log().contains(
            QStringLiteral("core exited with code %1%2\n").arg(c.code).arg(exits.first().second)));
        // A later stop is quiet.
        runTask(m->stop());
        EXPECT_EQ(exits.size(), 1);
    }
}

// The simulator ignores SIGTERM, so stop has to wait out stopGrace before killing it. At least 90
// % of the 1 s grace elapsing shows the grace was given, and the process is gone afterwards.
TEST_F(CoreManagerSim, StopKillsACoreThatIgnoresTerminate) {
    SimEnv env;
    env.set("KARVI_SIM_IGNORE_SIGTERM", "1");
    auto m = manager();
    runTask(start(*m));
    const qint64 pid = m->process()->processId();
    QElapsedTimer watch;
    watch.start();
    runTask(m->stop(), std::chrono::seconds(10));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(watch.elapsed(), options.stopGrace.count() * 9 / 10) << "the grace period was given";
    EXPECT_FALSE(processAlive(pid));
    EXPECT_TRUE(exits.isEmpty());
}

// A second start on a running manager ends the first core. That exit is expected, so onExit is not
// called.
TEST_F(CoreManagerSim, StartReplacesTheRunningCore) {
    auto m = manager();
    runTask(start(*m));
    const qint64 first = m->process()->processId();
    runTask(start(*m));
    EXPECT_FALSE(processAlive(first));
    EXPECT_NE(m->process()->processId(), first);
    EXPECT_TRUE(exits.isEmpty()) << "the replaced core's exit is not reported";
    runTask(m->stop());
}

// The stale core is started detached with the same -d and -f arguments a real start uses. The
// core-path environment variable points at the simulator, so killStale recognises that program as
// the core. It must end the process and remove core.pid.
TEST_F(CoreManagerSim, StaleCoreOfThisDataDirectoryIsEnded) {
    // A core left by a client that was killed: still running, detached, recorded in core.pid.
    qint64 stalePid = 0;
    ASSERT_TRUE(QProcess::startDetached(sim_helpers::simulatorPath(),
                                        {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"),
                                         dir.filePath(QStringLiteral("runtime.yaml"))},
                                        QString(), &stalePid));
    ASSERT_TRUE(waitUntil([stalePid] { return processAlive(stalePid); }));
    dir.write(QStringLiteral("core.pid"), QByteArray::number(stalePid));

    SimEnv env; // the core this client would run is the simulator
    env.set("KARVI_CORE_PATH", sim_helpers::simulatorPath().toUtf8());
    auto m = manager();
    runTask(m->killStale(dir.path()));
    EXPECT_TRUE(waitUntil([stalePid] { return !processAlive(stalePid); }, std::chrono::seconds(5)));
    EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
}

// core.pid is pointed in turn at three live processes that must survive: a shell that names the
// core and this directory only in its arguments, and simulator cores on another directory and on
// this directory's name plus "-old". Each killStale must still remove the pid file.
TEST_F(CoreManagerSim, UnrelatedProcessWithTheRecordedPidIsLeftAlone) {
    SimEnv env;
    env.set("KARVI_CORE_PATH", sim_helpers::simulatorPath().toUtf8());
    // Another data directory, and one whose name merely begins like this one's.
    TempDataDir other;
    const QString similar = dir.path() + QStringLiteral("-old");
    ASSERT_TRUE(QDir().mkpath(similar));
    qint64 sleeper = 0;
    // A program whose command line mentions both the core's name and this data directory.
    ASSERT_TRUE(QProcess::startDetached(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("sleep 30; :"), QStringLiteral("mihomo"), dir.path()},
        QString(), &sleeper));
    QList<qint64> foreignCores;
    for (const QString& home : {other.path(), similar}) {
        // Each with its own controller port, so they do not clash.
        const QString profilePath = QDir(home).filePath(QStringLiteral("runtime.yaml"));
        QFile profile(profilePath);
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(
            QByteArray::fromStdString(sim_helpers::profile(sim_helpers::freePort(), secret).dump()));
        profile.close();
        qint64 pid = 0;
        ASSERT_TRUE(QProcess::startDetached(sim_helpers::simulatorPath(),
                                            {QStringLiteral("-d"), home, QStringLiteral("-f"), profilePath},
                                            QString(), &pid));
        foreignCores << pid;
    }
    // All three must be running before the checks, or a process that had not started yet would
    // pass trivially.
    const QList<qint64> bystanders = QList<qint64>{sleeper} + foreignCores;
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(bystanders.begin(), bystanders.end(),
                           [](qint64 pid) { return processAlive(pid); });
    }));

    auto m = manager();
    for (qint64 pid : bystanders) {
        dir.write(QStringLiteral("core.pid"), QByteArray::number(pid));
        runTask(m->killStale(dir.path()));
        EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
    }
    // The survivors were started detached and would otherwise outlive the test, so they are killed
    // here.
    for (qint64 pid : bystanders) {
        EXPECT_TRUE(processAlive(pid)) << pid;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    QDir(similar).removeRecursively();
}

// A note made before start has no open log, so its text does not appear in the file. After start,
// the note is written as a "# " marker line with its URL scrubbed to <url>, and readLogTail
// returns it as the last line.
TEST_F(CoreManagerSim, NoteWritesAScrubbedMarker) {
    auto m = manager();
    m->note(QStringLiteral("not open yet"));
    runTask(start(*m));
    m->note(QStringLiteral("reload from https://sub.example.com/x?token=abc"));
    const QStringList tail = m->readLogTail(dir.path());
    runTask(m->stop());
    ASSERT_FALSE(tail.isEmpty());
    EXPECT_TRUE(tail.last().startsWith(QStringLiteral("# ")));
    EXPECT_TRUE(tail.last().endsWith(QStringLiteral(" reload from <url>"))) << tail.last().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("not open yet")));
}

} // namespace
