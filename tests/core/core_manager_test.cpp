/*
 * Checks CoreManager's line helpers and file handling without a real core. The static helpers
 * classify core log lines, choose the lines a failure reports, read the tun setting from a JSON
 * reply, map exit codes to hints and format marker stamps. _appendLog fills the bounded
 * recentLines, errorLines and tunLines lists, which _failureDetail reads. The file tests drive
 * start with a missing program and a fake process runner. That way the work a start does before
 * launching (log rotation, the start marker, geodata copies) and killStale's Windows path are
 * checked through files and recorded runner calls.
 */
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <csignal>
#include <gtest/gtest.h>

#include "core/core_manager.h"
#include "fake_process_runner.h"
#include "platform/windows_tools.h"
#include "run_task.h"
#include "sim_helpers.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

const QString crashHint = QStringLiteral("（内核崩溃：多为杀毒软件拦截，或内核与本机 CPU "
                                         "不兼容；请把本程序加入杀毒软件信任后重试，仍不行请更新客户端）");
const QString cpuHint = QStringLiteral("（本机 CPU 不支持该内核的指令集，请更新客户端）");
const QString componentHint = QStringLiteral("（系统缺少组件或版本过旧，需要 Windows 10 及以上）");

// Formats a line the way the core writes it, with time, level and a quoted msg, so the helpers'
// parsing of level and message is what gets tested.
QString coreLine(const char* level, const QString& message) {
    return QStringLiteral("time=\"2025-02-10T09:30:01.123456789+08:00\" level=%1 msg=\"%2\"")
        .arg(QLatin1String(level), message);
}

// Only error and fatal levels, panic lines and the manager's own exit line count as errors. Info,
// warning and blank lines do not.
TEST(CoreManagerLines, ErrorLines) {
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("   "), false},
        {coreLine("info", QStringLiteral("Start")), false},
        {coreLine("warning", QStringLiteral("tun")), false},
        {coreLine("error", QStringLiteral("x")), true},
        {coreLine("fatal", QStringLiteral("Parse config error")), true},
        {QStringLiteral("panic: runtime error: invalid memory address"), true},
        {QStringLiteral("core exited with code 1"), true},
    };
    for (const auto& [line, error] : cases)
        EXPECT_EQ(CoreManager::isErrorLine(line), error) << line.toStdString();
}

// messagesOf drops blank lines, strips the core's time and level wrapping, and scrubs IPs and
// hosts. It then keeps the last four, so of "one" to "five" only "two" to "five" remain. Text that
// is only blank lines gives an empty string.
TEST(CoreManagerLines, MessagesOfKeepsTheLastFourScrubbed) {
    const QString text = QStringList{coreLine("error", QStringLiteral("one")),
                                     QStringLiteral("  "),
                                     coreLine("error", QStringLiteral("two")),
                                     QStringLiteral("three 8.8.8.8"),
                                     QString(),
                                     coreLine("error", QStringLiteral("four")),
                                     coreLine("error", QStringLiteral("five at www.example.com"))}
                             .join(QLatin1Char('\n'));
    EXPECT_EQ(CoreManager::messagesOf(text), QStringLiteral("two\nthree <ip>\nfour\nfive at <host>"));
    EXPECT_EQ(CoreManager::messagesOf(QStringLiteral("\n  \n")), QString());
}

// tunEnabledIn accepts only an object whose tun member is an object with enable set to exactly
// JSON true. Strings, numbers, a bare boolean, a top-level array, non-JSON and empty input all
// give false.
TEST(CoreManagerLines, TunEnabledIn) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"tun":{"enable":true,"device":"Meta"}})", true},
        {R"({"tun":{"enable":false}})", false},
        {R"({"tun":{"enable":"true"}})", false},
        {R"({"tun":{"enable":1}})", false},
        {R"({"tun":true})", false},
        {R"({})", false},
        {R"([{"tun":{"enable":true}}])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& [body, enabled] : cases)
        EXPECT_EQ(CoreManager::tunEnabledIn(QByteArray(body)), enabled) << body;
    // A reply nested past the reading limit is unreadable, whatever else it says.
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    EXPECT_FALSE(CoreManager::tunEnabledIn(R"({"tun":{"enable":true},"x":)" + deep + "}"));
}

// Known crash codes map to fixed hints and everything else maps to an empty string. Off Windows,
// 139 and 132 (128 plus SIGSEGV and SIGILL, as in the simulator test) map to the crash and CPU
// hints, while 137 gets none.
TEST(CoreManagerLines, ExitHints) {
    const std::pair<int, QString> cases[] = {
        {-1073741819, crashHint},
        {-1073741795, cpuHint},
        {-1073741515, componentHint},
        {-1073741511, componentHint},
        {1, QString()},
        {0, QString()},
#ifndef Q_OS_WIN
        {139, crashHint},
        {132, cpuHint},
        {137, QString()},
#endif
    };
    for (const auto& [code, hint] : cases)
        EXPECT_EQ(CoreManager::exitHint(code), hint) << code;
}

// Known signals print their name. An unknown number falls back to SIG followed by the number, so
// 63 gives SIG63.
TEST(CoreManagerLines, SignalNames) {
    EXPECT_EQ(CoreManager::signalName(SIGSEGV), QStringLiteral("SIGSEGV"));
    EXPECT_EQ(CoreManager::signalName(SIGTERM), QStringLiteral("SIGTERM"));
#ifndef Q_OS_WIN
    EXPECT_EQ(CoreManager::signalName(SIGKILL), QStringLiteral("SIGKILL"));
#endif
    EXPECT_EQ(CoreManager::signalName(63), QStringLiteral("SIG63"));
}

// _stamp prints the date, the time and a signed hh:mm offset taken from the QDateTime itself. 8 *
// 3600 seconds gives +08:00, -(3 * 3600 + 1800) gives -03:30, and UTC gives +00:00. The year is
// not zero-padded, so 987 stays three digits.
TEST(CoreManagerLines, MarkerStamp) {
    const QDateTime east(QDate(2024, 3, 1), QTime(9, 5, 7), Qt::OffsetFromUTC, 8 * 3600);
    EXPECT_EQ(CoreManager::_stamp(east), QStringLiteral("2024-03-01 09:05:07 +08:00"));
    const QDateTime west(QDate(2024, 12, 31), QTime(23, 0, 0), Qt::OffsetFromUTC, -(3 * 3600 + 1800));
    EXPECT_EQ(CoreManager::_stamp(west), QStringLiteral("2024-12-31 23:00:00 -03:30"));
    const QDateTime utc(QDate(987, 1, 2), QTime(0, 0, 1), Qt::UTC);
    EXPECT_EQ(CoreManager::_stamp(utc), QStringLiteral("987-01-02 00:00:01 +00:00"));
}

TEST(CoreManagerLines, BoundedListsAndTunLines) {
    CoreManager manager;
    for (int i = 0; i < 60; ++i)
        manager._appendLog(coreLine("info", QStringLiteral("line %1").arg(i)));
    EXPECT_EQ(manager.recentLines.size(), 50);
    EXPECT_TRUE(manager.recentLines.first().contains(QStringLiteral("line 10")));
    EXPECT_TRUE(manager.errorLines.isEmpty());

    // A warning about TUN is kept for the TUN wait but is not an error.
    manager._appendLog(coreLine("warning", QStringLiteral("[TUN] route setup slow")));
    EXPECT_EQ(manager.tunLines.size(), 1);
    EXPECT_TRUE(manager.errorLines.isEmpty());
    manager._appendLog(coreLine("warning", QStringLiteral("dns slow")));
    EXPECT_EQ(manager.tunLines.size(), 1);

    for (int i = 0; i < 25; ++i)
        manager._appendLog(coreLine("error", QStringLiteral("Start TUN listening error %1").arg(i)));
    EXPECT_EQ(manager.errorLines.size(), 20);
    EXPECT_EQ(manager.tunLines.size(), 12);
    EXPECT_TRUE(manager.tunLines.last().contains(QStringLiteral("error 24")));
}

TEST(CoreManagerLines, FailureDetail) {
    CoreManager manager;
    EXPECT_EQ(manager._failureDetail(), QStringLiteral("no core output"));
    for (int i = 1; i <= 8; ++i)
        manager._appendLog(coreLine("info", QStringLiteral("info %1 from 203.0.113.%1").arg(i)));
    EXPECT_EQ(manager._failureDetail(),
              QStringLiteral("info 3 from <ip>\ninfo 4 from <ip>\ninfo 5 from <ip>\n"
                             "info 6 from <ip>\ninfo 7 from <ip>\ninfo 8 from <ip>"));
    manager._appendLog(coreLine("error", QStringLiteral("bind failed")));
    manager._appendLog(QStringLiteral("core exited with code 1"));
    EXPECT_EQ(manager._failureDetail(), QStringLiteral("bind failed\ncore exited with code 1"));
}

// Provides separate executable and data directories and a fake process runner. options() wires
// both into CoreManagerOptions and picks the stale-process strategy, posix by default.
class CoreManagerFiles : public ::testing::Test {
protected:
    TempDataDir exe;
    TempDataDir data;
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();

    CoreManagerOptions
    options(CoreManagerOptions::StaleStrategy strategy = CoreManagerOptions::StaleStrategy::posix) {
        CoreManagerOptions o;
        o.executableDir = exe.path();
        o.processRunner = runner;
        o.staleStrategy = strategy;
        return o;
    }

    // A start that fails at once (no such program) still rotates the log, copies geodata and
    // writes the start marker.
    QString failedStart(CoreManager& manager) {
        // The program path names a file that does not exist, so start throws CoreException and its
        // message is returned. An empty result means the start did not throw.
        try {
            runTask(manager.start(data.filePath(QStringLiteral("runtime.yaml")),
                                  QStringLiteral("127.0.0.1:1"), exe.filePath(QStringLiteral("no-such-core")),
                                  data.path(), QString()));
        } catch (const CoreException& e) {
            return e.message();
        }
        return QString();
    }
};

// resolveCorePath prefers the executable directory itself, then its core/ subfolder, then the data
// directory; each file written here takes over from the one before. The environment variable
// overrides all of them only when it names an existing file, so an empty or missing path falls
// back.
TEST_F(CoreManagerFiles, ResolveCorePathOrder) {
    // The destructor clears the variable on every exit from the test, including failed assertions,
    // so later tests see no override.
    struct EnvGuard {
        ~EnvGuard() { qunsetenv("KARVI_CORE_PATH"); }
    } guard;
    CoreManager manager(options());
    const QString name = CoreManager::coreExecutableName();
    EXPECT_EQ(manager.resolveCorePath(data.path()), std::nullopt);

    data.write(name, "core");
    EXPECT_EQ(manager.resolveCorePath(data.path()), data.filePath(name));
    exe.write(QStringLiteral("core/") + name, "core");
    EXPECT_EQ(manager.resolveCorePath(data.path()), exe.filePath(QStringLiteral("core/") + name));
    exe.write(name, "core");
    EXPECT_EQ(manager.resolveCorePath(data.path()), exe.filePath(name));

    qputenv("KARVI_CORE_PATH", "");
    EXPECT_EQ(manager.resolveCorePath(data.path()), exe.filePath(name));
    qputenv("KARVI_CORE_PATH", data.filePath(QStringLiteral("missing")).toUtf8());
    EXPECT_EQ(manager.resolveCorePath(data.path()), exe.filePath(name));
    data.write(QStringLiteral("custom-core"), "core");
    qputenv("KARVI_CORE_PATH", data.filePath(QStringLiteral("custom-core")).toUtf8());
    EXPECT_EQ(manager.resolveCorePath(data.path()), data.filePath(QStringLiteral("custom-core")));
}

// Even a failed launch leaves the log starting with a "# " marker line and the connect-mode start
// marker, with no process or open log left behind.
TEST_F(CoreManagerFiles, StartErrorPropagatesAndLeavesNothingRunning) {
    CoreManager manager(options());
    EXPECT_FALSE(failedStart(manager).isEmpty());
    EXPECT_EQ(manager.process(), nullptr);
    EXPECT_FALSE(manager.isLogOpen());
    const QByteArray log = data.read(QStringLiteral("logs/core.log"));
    EXPECT_TRUE(log.startsWith("# ")) << log.toStdString();
    EXPECT_TRUE(log.contains(" 启动内核（连接）\n"));
}

// A log of exactly logRotateBytes bytes is left in place, and the start then appends to it, taking
// it over the limit. The next start finds it over the limit, moves it to core.log.1 in place of
// the older copy, and begins a new file with a marker.
TEST_F(CoreManagerFiles, LogRotatesOnlyAboveTheLimit) {
    CoreManager manager(options());
    const QByteArray exactly(CoreManager::logRotateBytes - 1, 'a');
    data.write(QStringLiteral("logs/core.log"), exactly + '\n');
    failedStart(manager);
    EXPECT_FALSE(data.exists(QStringLiteral("logs/core.log.1")));
    EXPECT_GT(data.read(QStringLiteral("logs/core.log")).size(), CoreManager::logRotateBytes);

    // Now one byte or more over: rotated, the old ".1" replaced.
    data.write(QStringLiteral("logs/core.log.1"), "older");
    const QByteArray before = data.read(QStringLiteral("logs/core.log"));
    failedStart(manager);
    EXPECT_EQ(data.read(QStringLiteral("logs/core.log.1")), before);
    EXPECT_TRUE(data.read(QStringLiteral("logs/core.log")).startsWith("# "));
}

// Each old line is 59 bytes plus a newline, 60 in all. The tail spans the end of core.log.1 and
// all of core.log, and its cut first line is dropped. That leaves logTailBytes / 60 whole old
// lines and both new lines, with the UTF-8 line decoded intact. A directory with no logs gives an
// empty list.
TEST_F(CoreManagerFiles, ReadLogTailDropsThePartialFirstLine) {
    // 2000 lines of 60 bytes: the tail starts inside a line.
    QByteArray rotated;
    for (int i = 0; i < 2000; ++i)
        rotated +=
            QByteArray("old line %1 ").replace("%1", QByteArray::number(i)).leftJustified(59, 'x') + '\n';
    data.write(QStringLiteral("logs/core.log.1"), rotated);
    data.write(QStringLiteral("logs/core.log"), "new 1\nnew 2 ünïcode\n");
    CoreManager manager(options());
    const QStringList tail = manager.readLogTail(data.path());
    ASSERT_FALSE(tail.isEmpty());
    const int kept = static_cast<int>(CoreManager::logTailBytes / 60); // whole lines inside 96 KiB
    EXPECT_EQ(tail.size(), kept + 2);
    EXPECT_TRUE(tail.first().startsWith(QStringLiteral("old line %1 ").arg(2000 - kept)))
        << tail.first().toStdString();
    EXPECT_EQ(tail.mid(tail.size() - 2),
              QStringList({QStringLiteral("new 1"), QStringLiteral("new 2 ünïcode")}));

    TempDataDir empty;
    EXPECT_TRUE(manager.readLogTail(empty.path()).isEmpty());
}

// Geodata from the executable directory is copied when it is missing from the data directory or
// differs from it; here a longer stale geosite.dat is replaced. A file absent from the executable
// directory is not created.
TEST_F(CoreManagerFiles, GeodataCopiedWhenMissingOlderOrDifferent) {
    exe.write(QStringLiteral("geoip.dat"), "geoip-v2");
    exe.write(QStringLiteral("geosite.dat"), "site");
    data.write(QStringLiteral("geosite.dat"), "site-old-and-longer");
    CoreManager manager(options());
    failedStart(manager);
    EXPECT_EQ(data.read(QStringLiteral("geoip.dat")), QByteArray("geoip-v2"));
    EXPECT_EQ(data.read(QStringLiteral("geosite.dat")), QByteArray("site"));
    EXPECT_FALSE(data.exists(QStringLiteral("geoip.metadb")));
}

// A path as a Windows command line writes it: backslashes.
QString windowsForm(QString path) {
    return path.replace(u'/', u'\\');
}

// The fake PowerShell reply gives the pid's command line with the program in backslash form and
// everything upper-cased. Case-insensitive matching still recognises the core and the directory,
// so taskkill ends the process tree forcibly. The spaces and newline around the pid file's 4242
// are trimmed.
TEST_F(CoreManagerFiles, WindowsStaleCoreIsCheckedThenKilled) {
    exe.write(CoreManager::coreExecutableName(), "core");
    const QString core = windowsForm(exe.filePath(CoreManager::coreExecutableName()));
    const QString dir = data.path();
    // QProcess writes the program with backslashes and passes the arguments as given; the case
    // differs here, which the file system ignores.
    const QString commandLine =
        QStringLiteral("\"%1\" -d %2 -f %2/runtime.yaml\r\n").arg(core.toUpper(), dir.toUpper());
    runner->on(WindowsTools::powershell(), {}, FakeProcessRunner::exited(0, commandLine.toUtf8()));
    runner->on(WindowsTools::taskkill(), {}, FakeProcessRunner::exited(0));
    data.write(QStringLiteral("core.pid"), " 4242\n");
    CoreManager manager(options(CoreManagerOptions::StaleStrategy::windows));
    runTask(manager.killStale(dir));

    ASSERT_EQ(runner->callsOf(WindowsTools::powershell()).size(), 1);
    const auto check = runner->callsOf(WindowsTools::powershell()).first();
    EXPECT_EQ(check.arguments,
              QStringList({QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                           QStringLiteral(
                               "(Get-CimInstance Win32_Process -Filter \"ProcessId=4242\").CommandLine")}));
    EXPECT_EQ(check.timeout, std::chrono::milliseconds(8000));
    ASSERT_EQ(runner->callsOf(WindowsTools::taskkill()).size(), 1);
    EXPECT_EQ(runner->callsOf(WindowsTools::taskkill()).first().arguments,
              QStringList({QStringLiteral("/PID"), QStringLiteral("4242"), QStringLiteral("/T"),
                           QStringLiteral("/F")}));
    EXPECT_FALSE(data.exists(QStringLiteral("core.pid")));
}

// Each case must leave the process alone yet still delete core.pid. A mismatched program or
// directory, a vanished process (blank output), a timeout or a non-zero PowerShell exit all skip
// taskkill. An unreadable or negative pid skips even the query.
TEST_F(CoreManagerFiles, WindowsUnrelatedOrUnknownProcessIsLeftAlone) {
    exe.write(CoreManager::coreExecutableName(), "core");
    const QString core = windowsForm(exe.filePath(CoreManager::coreExecutableName()));
    const QString dir = data.path();
    const QByteArray quotedCore = "\"" + core.toUtf8() + "\"";
    const struct {
        const char* what;
        QByteArray pidFile;
        ProcessResult check;
        int expectedChecks;
    } cases[] = {
        {"a core of another directory", "4242",
         FakeProcessRunner::exited(0, quotedCore +
                                          " -d C:\\Users\\x\\elsewhere -f C:\\Users\\x\\elsewhere\\r.yaml"),
         1},
        {"a core of a directory whose name begins like ours", "4242",
         FakeProcessRunner::exited(0, quotedCore + " -d " + dir.toUtf8() + "-old -f " + dir.toUtf8() +
                                          "-old/r.yaml"),
         1},
        {"another mihomo on our directory", "4242",
         FakeProcessRunner::exited(0, "\"C:\\other\\mihomo.exe\" -d " + dir.toUtf8() + " -f x.yaml"), 1},
        {"a program that mentions both", "4242",
         FakeProcessRunner::exited(0, "notepad.exe " + dir.toUtf8() + "/mihomo.txt"), 1},
        {"our core without the directory argument", "4242",
         FakeProcessRunner::exited(0, quotedCore + " -f " + dir.toUtf8() + "/runtime.yaml"), 1},
        {"a process that is gone", "4242", FakeProcessRunner::exited(0, "\r\n"), 1},
        {"no answer in time", "4242", FakeProcessRunner::timedOut(), 1},
        {"PowerShell failing", "4242", FakeProcessRunner::exited(1, quotedCore + " -d " + dir.toUtf8()), 1},
        {"an unreadable pid file", "not a number", FakeProcessRunner::exited(0, "mihomo"), 0},
        {"a negative pid", "-5", FakeProcessRunner::exited(0, "mihomo"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh runner for each case keeps call counts separate; options() picks it up because
        // it reads the member each time it is called.
        runner = std::make_shared<FakeProcessRunner>();
        runner->on(WindowsTools::powershell(), {}, c.check);
        data.write(QStringLiteral("core.pid"), c.pidFile);
        CoreManager manager(options(CoreManagerOptions::StaleStrategy::windows));
        runTask(manager.killStale(data.path()));
        EXPECT_EQ(runner->callsOf(WindowsTools::powershell()).size(), c.expectedChecks);
        EXPECT_TRUE(runner->callsOf(WindowsTools::taskkill()).isEmpty());
        EXPECT_FALSE(data.exists(QStringLiteral("core.pid")));
    }
}

} // namespace
