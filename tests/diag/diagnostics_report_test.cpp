/*
 * Builds a full diagnostics report through AppController on a temporary data directory, with the
 * clock, process runner, secure store, system proxy, operating system text, elevation and adapter
 * list injected through AppControllerDeps. Each test first puts files in place, by copying a
 * fixture or writing logs and settings, then calls makeController, which loads settings, and then
 * sets controller internals through probe() before asking for the report. The tests pin a golden
 * report line by line, how the connection section follows state and ranges, placeholders when
 * nothing is known, that only a log's tail is read, and that planted account, address and secret
 * values come out scrubbed.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "core/core_manager.h"
#include "fake_clock.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

// The trailing slash lets fixture names be appended directly.
const QString fixtureDir = QStringLiteral(KARVI_FIXTURES_DIR "/diag/");

// Four adapters matching the golden file, given in the form the report prints, including an
// already scrubbed address and an adapter with no address, so both renderings are pinned.
QCoro::Task<QList<NetIf>> goldenAdapters() {
    co_return QList<NetIf>{
        NetIf{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}},
        NetIf{QStringLiteral("Meta"), {QStringLiteral("198.18.0.1")}},
        NetIf{QStringLiteral("utun-other"), {QStringLiteral("198.19.0.2"), QStringLiteral("<ip>")}},
        NetIf{QStringLiteral("wlan0"), {}},
    };
}

// Default for makeController: with an empty list the adapter section shows its placeholder.
QCoro::Task<QList<NetIf>> noAdapters() {
    co_return QList<NetIf>{};
}

// Splits on newline and drops only one trailing empty piece. For example "a\nb\n" gives {"a",
// "b"}, while "a\n\n" gives {"a", ""}, so a deliberate blank last line survives.
QStringList linesOf(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A controller on a temporary data directory with the machine's facts injected: a fixed clock, a fixed
// operating system text, the adapters the test chooses, not elevated.
class DiagnosticsReport : public ::testing::Test {
protected:
    // The CoreManager must exist before makeController, which hands the controller a raw pointer
    // to it.
    void SetUp() override {
        CoreManagerOptions options;
        options.executableDir = dir.path();
        options.processRunner = runner;
        options.clock = &clock;
        core = std::make_unique<CoreManager>(options);
    }

    // Settings are loaded here, so any settings.json must already be in the temporary directory
    // when this is called.
    void makeController(std::function<QCoro::Task<QList<NetIf>>()> adapters = noAdapters) {
        AppControllerDeps deps;
        const QString path = dir.path();
        // The path is captured by value, so the lambda does not depend on this stack frame.
        deps.locateDataDir = [path] { return path; };
        deps.processRunner = runner;
        deps.secureStore = std::make_shared<FakeSecureStore>();
        deps.clock = &clock;
        deps.coreManager = core.get();
        deps.systemProxy = std::make_shared<FakeSystemProxy>();
        deps.isElevated = [] { return false; };
        deps.operatingSystem = [] {
            return QStringLiteral("linux Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
        };
        deps.networkInterfaces = std::move(adapters);
        controller = std::make_unique<AppController>(std::move(deps));
        // The data directory is set before loadSettings runs, and runTask drives the coroutine to
        // completion before returning.
        probe(controller).setDataDir(dir.path());
        runTask(probe(controller).loadSettings());
    }

    // Copies a fixture data directory into the temporary one.
    void copyFixture(const QString& name) {
        // Walks every file under the fixture, including subdirectories, and writes each one at the
        // same relative path inside the temporary directory.
        const QDir source(fixtureDir + name);
        QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
            dir.write(source.relativeFilePath(file), in.readAll());
        }
    }

    // Runs the coroutine to completion and splits the text with linesOf, so a final newline adds
    // no empty entry.
    QStringList report() { return linesOf(runTask(controller->diagnosticsReport())); }

    TempDataDir dir;
    // The generated-at line of the report is formatted from this value.
    FakeClock clock{QDateTime(QDate(2026, 3, 5), QTime(8, 4, 9))}; // local time, as the report shows it
    // The same runner instance is shared by the CoreManager and the controller.
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    // Declared before controller, so it is destroyed after it: members are destroyed in reverse
    // order, and the controller holds core.get().
    std::unique_ptr<CoreManager> core;
    std::unique_ptr<AppController> controller;
};

TEST_F(DiagnosticsReport, GoldenReportFromFixtureDataDirectory) {
    copyFixture(QStringLiteral("data"));
    makeController(goldenAdapters);
    // Set after construction, so the report sees a two-line error that ends in a newline, with no
    // failing connection needed.
    probe(controller).lastErrorDetail() =
        QStringLiteral("TUN 虚拟网卡没有建好，已断开。\nStart TUN listening error: configure tun interface: "
                       "operation not permitted\n");

    QFile golden(fixtureDir + QStringLiteral("golden_report.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QStringList expected = linesOf(QString::fromUtf8(golden.readAll()));
    const QStringList actual = report();
    // Compares up to the longer length and fills gaps with "<missing>", so a length mismatch shows
    // up as specific 1-based line failures rather than a single list diff.
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i)
        EXPECT_EQ(actual.value(i, QStringLiteral("<missing>")),
                  expected.value(i, QStringLiteral("<missing>")))
            << "line " << i + 1;
}

TEST_F(DiagnosticsReport, ConnectionSectionFollowsStateAndRunningRange) {
    const struct {
        const char* name;
        VpnState state;
        QString locale;
        bool activeTun;
        QString fakeIpSetting;
        QString activeFakeIp;
        QStringList expected; // the connection section without its header
    } cases[] = {
        {"before_any_connection_default_range",
         VpnState::disconnected,
         QStringLiteral("zh"),
         false,
         QString(),
         QString(),
         {QStringLiteral("状态：未连接"), QStringLiteral("TUN 设置：开"), QStringLiteral("出站模式：direct"),
          QStringLiteral("允许局域网连接：关"), QStringLiteral("虚拟地址段：默认（198.18.0.0/16）")}},
        {"before_any_connection_setting",
         VpnState::disconnected,
         QStringLiteral("zh"),
         false,
         QStringLiteral("198.19.0.1/16"),
         QString(),
         {QStringLiteral("状态：未连接"), QStringLiteral("TUN 设置：开"), QStringLiteral("出站模式：direct"),
          QStringLiteral("允许局域网连接：关"), QStringLiteral("虚拟地址段：198.19.0.0/16")}},
        // The setting changed after connecting: the range the core runs with is shown.
        {"connected_tun_running_range",
         VpnState::connected,
         QStringLiteral("zh"),
         true,
         QStringLiteral("198.18.0.1/17"),
         QStringLiteral("198.19.0.1/16"),
         {QStringLiteral("状态：已连接"), QStringLiteral("本次连接方式：TUN（虚拟网卡）"),
          QStringLiteral("TUN 设置：开"), QStringLiteral("出站模式：direct"),
          QStringLiteral("允许局域网连接：关"), QStringLiteral("虚拟地址段：198.19.0.0/16")}},
        // Only the state follows the UI language.
        {"connected_system_proxy_english",
         VpnState::connected,
         QStringLiteral("en"),
         false,
         QStringLiteral("198.19.0.1/16"),
         QString(),
         {QStringLiteral("状态：Connected"), QStringLiteral("本次连接方式：系统代理"),
          QStringLiteral("TUN 设置：开"), QStringLiteral("出站模式：direct"),
          QStringLiteral("允许局域网连接：关"), QStringLiteral("虚拟地址段：默认（198.18.0.0/16）")}},
        {"connecting_english",
         VpnState::connecting,
         QStringLiteral("en"),
         true,
         QStringLiteral("198.18.0.1/17"),
         QString(),
         {QStringLiteral("状态：Connecting…"), QStringLiteral("TUN 设置：开"),
          QStringLiteral("出站模式：direct"), QStringLiteral("允许局域网连接：关"),
          QStringLiteral("虚拟地址段：198.18.0.0/17")}},
        {"stopping",
         VpnState::stopping,
         QStringLiteral("zh"),
         true,
         QString(),
         QString(),
         {QStringLiteral("状态：断开中…"), QStringLiteral("TUN 设置：开"), QStringLiteral("出站模式：direct"),
          QStringLiteral("允许局域网连接：关"), QStringLiteral("虚拟地址段：默认（198.18.0.0/16）")}},
    };
    // TUN and mode are set once; the fields that vary are overwritten on every iteration, so no
    // case leaks into the next.
    makeController();
    probe(controller).settings().tun = true;
    probe(controller).settings().mode = ProxyMode::direct;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe(controller).state() = c.state;
        probe(controller).settings().locale = c.locale;
        probe(controller).active().tun = c.activeTun;
        probe(controller).settings().fakeIp = c.fakeIpSetting;
        probe(controller).active().fakeIp = c.activeFakeIp;
        const QStringList lines = report();
        // The index must be above zero because the title line comes first.
        const qsizetype header = lines.indexOf(QStringLiteral("[连接]"));
        ASSERT_GT(header, 0);
        // Taking one extra line and expecting it to be empty proves the section ends right there,
        // with no last-error line after it.
        EXPECT_EQ(lines.mid(header + 1, c.expected.size() + 1), c.expected + QStringList{QString()});
        // The second line carries the fake clock's time, and it stays the same whatever the state
        // or locale.
        EXPECT_EQ(lines.at(1), QStringLiteral("生成时间：2026-03-05 08:04:09"));
    }
}

// With no adapters, no log file and no error set, everything from the adapter header to the end is
// fixed, and there is no last-error line at all.
TEST_F(DiagnosticsReport, NothingKnownGivesPlaceholders) {
    makeController();
    const QStringList lines = report();
    EXPECT_EQ(lines.mid(lines.indexOf(QStringLiteral("[网卡]"))),
              QStringList({QStringLiteral("[网卡]"), QStringLiteral("（没有读到）"), QString(),
                           QStringLiteral("[内核日志（已脱敏）]"), QStringLiteral("（没有日志）")}));
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("最近一次错误")));
}

TEST_F(DiagnosticsReport, HugeLogOnlyItsTailIsRead) {
    // 2 MB of connection errors that would top the error count if read, then a tail of ordinary lines
    // longer than what the report reads of a file.
    QByteArray log;
    // Appends until the log reaches 2 MiB; the counter is not used.
    for (int i = 0; log.size() < 2 * 1024 * 1024; ++i)
        log += "2025-02-10 09:00:00+08:00 warning [TCP] dial HeadOnly → 超时\n";
    for (int i = 0; i < 2000; ++i)
        log += "2025-02-10 10:00:00+08:00 info tail line " + QByteArray::number(i) + " of the current run\n";
    // Each tail line is at least 50 bytes (about 62 with its newline), so 2000 of them exceed
    // logTailBytes, and the read window falls entirely inside the tail.
    ASSERT_GT(2000 * 50, CoreManager::logTailBytes);
    dir.write(QStringLiteral("logs/core.log"), log);
    makeController();
    const QString text = runTask(controller->diagnosticsReport());
    // If the head had been read, its timeout lines would have produced the connection-error
    // section.
    EXPECT_FALSE(text.contains(QStringLiteral("HeadOnly")));
    EXPECT_FALSE(text.contains(QStringLiteral("连接错误")));
    // The log section is last, and the read reaches the file's very end.
    EXPECT_TRUE(text.endsWith(QStringLiteral("info tail line 1999 of the current run\n")));
}

TEST_F(DiagnosticsReport, NoAccountAddressSecretOrVisitedSiteLeaks) {
    const QString email = QStringLiteral("zhang.wei1990@example.com");
    const QString subscription = QStringLiteral(
        "https://panel.example.net/api/v1/client/subscribe?token=8c1f2e3d4b5a69788796a5b4c3d2e1f0");
    const QString secret = QStringLiteral("5f8d61d3b3731442f9e4193bfc0d761f");
    const QString userPath = QStringLiteral(R"(C:\Users\zhangwei\AppData\Roaming\Karvi\runtime.yaml)");
    const QString planted = QStringLiteral("user ") + email + QStringLiteral(" sub ") + subscription +
                            QStringLiteral(" server hk1.fastnode-server.net 203.0.113.45 secret ") + secret +
                            QStringLiteral(" dns 8.8.4.4 [2001:db8:1::2]:443 2606:4700:4700::1111 visiting "
                                           "www.visited-site.com path ") +
                            userPath;

    // The same content goes in three core log formats: key=value lines, a "#" client note and a
    // short-form line. Each scrubbing path is exercised.
    QByteArray log;
    // The core's own lines (as an older client might have left them, unscrubbed) ...
    log +=
        R"(time="2025-02-10T10:00:01.5+08:00" level=info msg="[TCP] 127.0.0.1:50000 --> www.visited-site.com:443 match DomainSuffix(visited-site.com) using Proxy[hk1.fastnode-server.net]")"
        "\n";
    log +=
        R"(time="2025-02-10T10:00:02.5+08:00" level=warning msg="[TCP] dial hk1.fastnode-server.net 127.0.0.1:5 --> api.twitter.com:443 error: dial tcp 203.0.113.45:8388: connect: connection refused")"
        "\n";
    log +=
        R"(time="2025-02-10T10:00:03.5+08:00" level=error msg="load \"C:\\Users\\zhangwei\\AppData\\Roaming\\Karvi\\runtime.yaml\": secret )" +
        secret.toUtf8() + "\"\n";
    // ... and free text, in a client note and a short-form line.
    log += "# 2025-02-10 10:00:04 +08:00 " + planted.toUtf8() + "\n";
    log += "2025-02-10 10:00:05+08:00 error " + planted.toUtf8() + "\n";
    // The same log is written to the rotated file and to the current one, so the leak checks cover
    // both.
    dir.write(QStringLiteral("logs/core.log.1"), log);
    dir.write(QStringLiteral("logs/core.log"), log);
    // The settings file carries identifying values in several fields, so settings shown in the
    // report are checked as well.
    dir.write(
        QStringLiteral("settings.json"),
        (QStringLiteral(R"({"mode": "rule", "fakeIp": ")") + subscription +
         QStringLiteral(R"(", "node": "hk1.fastnode-server.net", "apiZoneHost": "panel.example.net", )") +
         QStringLiteral(R"("bypass": ["www.visited-site.com", "203.0.113.45"]})"))
            .toUtf8());

    // _netIf scrubs the public address; it returns an empty result when no address is left, and
    // here one remains, so it is dereferenced.
    makeController([]() -> QCoro::Task<QList<NetIf>> {
        co_return QList<NetIf>{
            *Diagnostics::_netIf(QStringLiteral("eth0"), {QHostAddress(QStringLiteral("203.0.113.45"))})};
    });
    // The two copies are joined by a newline, which the report flattens into one last-error line.
    probe(controller).lastErrorDetail() = planted + QStringLiteral("\n") + planted;
    probe(controller).controllerSecret() = secret;
    probe(controller).session() = Session{email, QStringLiteral("auth"), subscription};

    const QString text = runTask(controller->diagnosticsReport());
    // The needles are fragments rather than whole values, so a partial leak also fails: a domain
    // suffix, a token prefix or the first three octets.
    const QString needles[] = {
        QStringLiteral("zhang.wei1990"),     QStringLiteral("example.com"),
        QStringLiteral("panel.example.net"), QStringLiteral("token"),
        QStringLiteral("8c1f2e3d4b5a"),      QStringLiteral("fastnode"),
        QStringLiteral("203.0.113"),         secret,
        QStringLiteral("8.8.4.4"),           QStringLiteral("2001:db8"),
        QStringLiteral("2606:4700"),         QStringLiteral("visited-site"),
        QStringLiteral("twitter"),           QStringLiteral("zhangwei"),
    };
    for (const QString& needle : needles)
        EXPECT_FALSE(text.contains(needle)) << needle.toStdString() << "\n" << text.toStdString();

    // The planted lines were scrubbed, not dropped: their placeholders are there.
    for (const char* token :
         {"<email>", "<url>", "<host>", "<ip>", "<ip6>", "<secret>", R"(C:\Users\<user>\)"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(token))) << token;
    EXPECT_TRUE(text.contains(QStringLiteral("最近一次错误：user <email> sub <url>")));
    // Each of the two log files holds one such dial line and the count is ×2, so the summary spans
    // both files. The host becomes <host>, and "connection refused" maps to its category.
    EXPECT_TRUE(text.contains(QStringLiteral("  [TCP] dial <host> → 连接被拒绝 ×2")));
}

} // namespace
