// Every file the client writes into its data directory, through a whole connect, rule and landing
// node changes, a disconnect and a delay test against the core simulator, is its owner's alone;
// so is every folder it makes there.
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>
#include <algorithm>
#include <gtest/gtest.h>

#include "controller_access.h"
#include "core/core_manager.h"
#include "fake_process_runner.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "file_modes.h"
#include "platform/atomic_file.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

QCoro::Task<int> freeControllerPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    co_return server.serverPort();
}

// Every entry below `root` with a mode other than 0700 (folders) or 0600 (files), as
// "name mode"; and the names seen.
QStringList looseEntries(const QString& root, QStringList* seen) {
    QStringList loose;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        *seen << name;
        const int expected = it.fileInfo().isDir() ? 0700 : 0600;
        const int mode = modeOf(path);
        if (mode != expected)
            loose << QStringLiteral("%1 %2").arg(name).arg(mode, 4, 8, QLatin1Char('0'));
    }
    return loose;
}

TEST(DataDirectoryFiles, EverythingTheClientWritesIsTheOwnersAlone) {
    TempDataDir dir;
    TempDataDir coreFolder;
    chmodTo(dir.path(), 0700);
    // The core's geodata beside its executable, readable by all, is copied into the data directory.
    coreFolder.write(QStringLiteral("geoip.metadb"), "geodata");
    chmodTo(coreFolder.filePath(QStringLiteral("geoip.metadb")), 0644);
    // Files and a folder an earlier version left readable by everyone.
    dir.write(QStringLiteral("settings.json"), "{}");
    dir.write(QStringLiteral("runtime.yaml"), "old: true\n");
    dir.write(QStringLiteral("logs/core.log"), "earlier line\n");
    for (const char* name : {"settings.json", "runtime.yaml", "logs/core.log"})
        chmodTo(dir.filePath(QString::fromLatin1(name)), 0644);
    chmodTo(dir.filePath(QStringLiteral("logs")), 0755);
    // The cached subscription as this version writes it.
    QFile subscription(QStringLiteral(KARVI_FIXTURES_DIR "/state/subscription.yaml"));
    ASSERT_TRUE(subscription.open(QIODevice::ReadOnly));
    ASSERT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("profile.yaml")), subscription.readAll()));

    qputenv("KARVI_CORE_PATH", KARVI_BINARY_DIR "/bin/karvi-core-sim");
    auto runner = std::make_shared<FakeProcessRunner>();
    CoreManagerOptions options;
    options.executableDir = coreFolder.path();
    options.pollInterval = 50ms;
    options.stopGrace = 1000ms;
    options.processRunner = runner;
    CoreManager core(options);
    AppControllerDeps deps;
    const QString path = dir.path();
    deps.locateDataDir = [path] { return path; };
    deps.processRunner = runner;
    deps.secureStore = std::make_shared<FakeSecureStore>();
    deps.coreManager = &core;
    deps.systemProxy = std::make_shared<FakeSystemProxy>();
    deps.isElevated = [] { return false; };
    deps.detectDnsSuffixes = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
    deps.pickControllerPort = freeControllerPort;
    deps.testCoreIdle = 400ms;
    AppController controller(std::move(deps));
    probe(controller).setDataDir(dir.path());
    probe(controller).installCoreExitHandler();
    probe(controller).session() = Session{QStringLiteral("user@example.com"), QStringLiteral("auth"),
                                          QStringLiteral("http://127.0.0.1:1/sub")};
    probe(controller).settings().mixedPort = runTask(freeControllerPort());

    QStringList seen;
    runTask(controller.connect(), 30s);
    ASSERT_EQ(controller.state(), VpnState::connected)
        << controller.lastError().value_or(QString()).toStdString();
    runTask(controller.addCustomRule(CustomRule{QStringLiteral("DOMAIN-SUFFIX"),
                                                QStringLiteral("example.org"), QStringLiteral("DIRECT")}));
    LandingNode landing;
    landing.name = QStringLiteral("Home");
    landing.rawYaml = QStringLiteral("type: socks5\nserver: 192.0.2.7\nport: 1080\n");
    runTask(controller.saveLandingNode(landing));
    runTask(probe(controller).saveSettings());
    EXPECT_EQ(looseEntries(dir.path(), &seen), QStringList()); // while the core runs (core.pid)

    runTask(controller.disconnect(), 30s);
    runTask(controller.testNodeDelay(controller.nodes().value(0)), 30s);
    EXPECT_EQ(looseEntries(dir.path(), &seen), QStringList()); // the delay-test core's profile
    runTask(controller.handleExit(), 30s);
    qunsetenv("KARVI_CORE_PATH");

    for (const char* name :
         {"settings.json", "profile.yaml", "runtime.yaml", "runtime-test.yaml", "controller.key", "core.pid",
          "custom_rules.json", "landing_nodes.json", "geoip.metadb", "logs", "logs/core.log"})
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QString& path) {
            // The lists of the signed-in account live in its own folder under accounts/.
            return path == QLatin1String(name) || path.endsWith(u'/' + QString::fromLatin1(name));
        })) << name;
}

} // namespace
