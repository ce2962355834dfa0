// Sign in against the panel simulator, fetch the subscription, connect with the core simulator,
// browse through the local proxy, steer the core, and disconnect; and a core that crashes.
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

#include "core/clash_api.h"
#include "core/core_manager.h"
#include "end_to_end_fixture.h"
#include "fake_clock.h"
#include "fake_secure_store.h"
#include "fake_system_proxy.h"
#include "panel_test_support.h"
#include "platform/errors.h"
#include "platform/method_channel.h"
#include "platform/process_runner.h"
#include "platform/signature_verifier.h"
#include "run_task.h"
#include "signed_exe.h"
#include "state/app_controller.h"
#include "state/update_prompt.h"
#include "stats/day_file.h"
#include "stats/traffic_stats.h"
#include "temp_data_dir.h"
#include "ui/shell/tray_service.h"
#include "update/update_installer.h"
#include "update/update_service.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// A loopback web server that answers every GET with "hello from loopback" and keeps the connection.
class LoopbackWeb : public QObject {
public:
    LoopbackWeb() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n\r\n"
                                  "hello from loopback");
                });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

private:
    QTcpServer _server;
};

TEST_F(EndToEnd, SignInConnectBrowseSteerAndDisconnect) {
    signInAndConnect();
    EXPECT_EQ(proxy->pointsAt, controller->settings().mixedPort);
    EXPECT_TRUE(store->values.contains(QStringLiteral("karvi_client_session")));

    // A request through the local proxy port reaches a loopback web server.
    LoopbackWeb web;
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                   controller->settings().mixedPort));
    std::unique_ptr<QNetworkReply> reply(
        browser.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(web.port())))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10s));
    EXPECT_EQ(reply->readAll(), QByteArray("hello from loopback"));

    // The connection is listed by the core, with its chain.
    auto snapshot = runTask(controller->api()->getConnections());
    ASSERT_FALSE(snapshot.connections.isEmpty());
    EXPECT_TRUE(snapshot.connections.first().chains.contains(QStringLiteral("Proxy")));

    // Choosing another node closes the connections through the main group.
    runTask(controller->selectNode(QStringLiteral("🇯🇵 日本 02")), 30s);
    EXPECT_EQ(runTask(controller->api()->getAllSelected()).value(QStringLiteral("Proxy")),
              QStringLiteral("🇯🇵 日本 02"));
    EXPECT_TRUE(runTask(controller->api()->getConnections()).connections.isEmpty());

    // A custom rule added while connected reaches the running core.
    runTask(controller->addCustomRule({QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("e2e.example"),
                                       QStringLiteral("DIRECT"), true}),
            30s);
    bool listed = false;
    for (const RuleEntry& rule : runTask(controller->api()->getRules()))
        listed = listed || rule.payload == QStringLiteral("e2e.example");
    EXPECT_TRUE(listed);

    runTask(controller->disconnect(), 30s);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_FALSE(dir.exists(QStringLiteral("core.pid")));
}

TEST_F(EndToEnd, ACoreThatCrashesWhileConnectedIsTornDown) {
    signInAndConnect();
    ASSERT_NE(core->process(), nullptr);
    ::kill(static_cast<pid_t>(core->process()->processId()), SIGSEGV);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == VpnState::disconnected; }, 10s));
    ASSERT_TRUE(controller->lastError().has_value());
    const QString status = QStringLiteral("内核意外退出，已断开。可以重新连接 (被信号 11（SIGSEGV）结束)");
    EXPECT_TRUE(controller->lastError()->startsWith(status)) << controller->lastError()->toStdString();
    EXPECT_GT(controller->lastError()->size(), status.size()); // crash hint
    EXPECT_TRUE(controller->lastErrorEndedConnection());
    EXPECT_EQ(controller->lastErrorDetail(), controller->lastError());
    EXPECT_FALSE(controller->api());
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_TRUE(waitUntil([&] { return core->process() == nullptr; }, 5s));
}

} // namespace

namespace {

TEST_F(EndToEnd, AMissingProfileIsDownloadedBeforeTheCoreStartsAndAFailedDownloadStartsNothing) {
    runTask(controller->login(QStringLiteral("e2e@example.test"), QStringLiteral("pw-e2e-Secret9")), 30s);
    ASSERT_TRUE(waitUntil([&] { return dir.exists(QStringLiteral("profile.yaml")); }, 15s));

    // The download fails: no core, disconnected, the error kept for the report.
    QFile::remove(dir.filePath(QStringLiteral("profile.yaml")));
    const Session signedIn = *controller->session();
    probe(controller).session()->subscribeUrl =
        QStringLiteral("http://127.0.0.1:%1/sub").arg(panel_test::closedPort());
    EXPECT_THROW(runTask(controller->connect(), 30s), KarviException);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_FALSE(dir.exists(QStringLiteral("profile.yaml")));
    EXPECT_TRUE(controller->lastErrorDetail().has_value());

    // The download works: the profile is written, then the core runs with it.
    probe(controller).session() = signedIn;
    runTask(controller->connect(), 30s);
    EXPECT_EQ(controller->state(), VpnState::connected);
    EXPECT_TRUE(dir.exists(QStringLiteral("profile.yaml")));
}

TEST_F(EndToEnd, AStaleProfileIsRefreshedOnlyWhileDisconnected) {
    runTask(controller->login(QStringLiteral("e2e@example.test"), QStringLiteral("pw-e2e-Secret9")), 30s);
    ASSERT_TRUE(waitUntil([&] { return dir.exists(QStringLiteral("profile.yaml")); }, 15s));
    const QByteArray marked = "# cached copy\n" + dir.read(QStringLiteral("profile.yaml"));
    const auto ageBy = [&](std::chrono::hours age) {
        dir.write(QStringLiteral("profile.yaml"), marked);
        QFile file(dir.filePath(QStringLiteral("profile.yaml")));
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(-std::chrono::seconds(age).count()),
                         QFileDevice::FileModificationTime);
    };
    const auto refreshed = [&] {
        return !dir.read(QStringLiteral("profile.yaml")).startsWith("# cached copy");
    };

    ageBy(std::chrono::hours(5));
    runTask(controller->ensureProfile(true), 30s);
    EXPECT_FALSE(refreshed()); // young enough

    ageBy(std::chrono::hours(7));
    probe(controller).state() = VpnState::connecting;
    runTask(controller->ensureProfile(true), 30s);
    EXPECT_FALSE(refreshed()); // a connection is being made from this copy
    probe(controller).state() = VpnState::disconnected;

    runTask(controller->ensureProfile(true), 30s);
    EXPECT_TRUE(refreshed());
    EXPECT_FALSE(controller->nodes().isEmpty());
}

// A client left running: its clock moves as the test says, and it looks at its cached copy often.
class RunningForDays : public EndToEnd {
protected:
    void configure(AppControllerDeps& deps) override {
        deps.clock = &clock;
        deps.profileCheckTick = 20ms;
    }
    // Marks the cached copy, written now by the machine's clock, so a download shows.
    void mark() {
        dir.write(QStringLiteral("profile.yaml"),
                  "# cached copy\n" + dir.read(QStringLiteral("profile.yaml")));
    }
    bool refreshed() { return !dir.read(QStringLiteral("profile.yaml")).startsWith("# cached copy"); }

    FakeClock clock{QDateTime::currentDateTimeUtc()};
};

TEST_F(RunningForDays, AStaleCopyIsRefreshedWhileDisconnectedAtMostOncePerSixHours) {
    runTask(controller->login(QStringLiteral("e2e@example.test"), QStringLiteral("pw-e2e-Secret9")), 30s);
    ASSERT_TRUE(waitUntil([&] { return dir.exists(QStringLiteral("profile.yaml")); }, 15s));
    mark();
    QTest::qWait(200);
    EXPECT_FALSE(refreshed()); // young enough

    clock.advance(7h);
    ASSERT_TRUE(waitUntil([&] { return refreshed(); }, 10s));
    EXPECT_FALSE(controller->nodes().isEmpty());

    // Stale again by the clock, but the last refresh was an hour ago.
    mark();
    clock.advance(1h);
    QTest::qWait(200);
    EXPECT_FALSE(refreshed());

    // Never under a connection; once disconnected, the next look refreshes.
    runTask(controller->connect(), 30s);
    clock.advance(6h);
    QTest::qWait(200);
    EXPECT_FALSE(refreshed());
    runTask(controller->disconnect(), 30s);
    ASSERT_TRUE(waitUntil([&] { return refreshed(); }, 10s));
}

TEST_F(RunningForDays, AFailedRefreshIsSilentAndNotRetriedBeforeSixHours) {
    runTask(controller->login(QStringLiteral("e2e@example.test"), QStringLiteral("pw-e2e-Secret9")), 30s);
    ASSERT_TRUE(waitUntil([&] { return dir.exists(QStringLiteral("profile.yaml")); }, 15s));
    // The subscription's server now drops every request.
    QTcpServer dropping;
    ASSERT_TRUE(dropping.listen(QHostAddress::LocalHost, 0));
    int asked = 0;
    QObject::connect(&dropping, &QTcpServer::newConnection, &dropping, [&] {
        while (QTcpSocket* socket = dropping.nextPendingConnection()) {
            ++asked;
            socket->close();
            socket->deleteLater();
        }
    });
    probe(controller).session()->subscribeUrl =
        QStringLiteral("http://127.0.0.1:%1/sub").arg(dropping.serverPort());
    mark();

    clock.advance(7h);
    ASSERT_TRUE(waitUntil([&] { return asked > 0; }, 10s));
    QTest::qWait(300);
    const int firstTry = asked;
    EXPECT_FALSE(refreshed()); // the copy stays
    EXPECT_FALSE(controller->lastError().has_value());
    EXPECT_EQ(controller->state(), VpnState::disconnected);

    clock.advance(5h);
    QTest::qWait(300);
    EXPECT_EQ(asked, firstTry);
    clock.advance(2h);
    EXPECT_TRUE(waitUntil([&] { return asked > firstTry; }, 10s));
}

} // namespace

namespace {

// Statistics on: traffic through the local proxy port to a host routed through a node and to one sent
// DIRECT by a rule ends up in the day file with the core's own figures.
TEST_F(EndToEnd, TrafficStatisticsOfAProxiedAndADirectHostReachTheDayFile) {
    runTask(controller->setStatsEnabled(true), 30s);
    runTask(controller->addCustomRule(
                {QStringLiteral("IP-CIDR"), QStringLiteral("127.0.0.2/32"), QStringLiteral("DIRECT"), true}),
            30s);
    signInAndConnect();
    const std::shared_ptr<TrafficStats> store = controller->stats();
    ASSERT_TRUE(store->attached());
    // The first poll sets the baseline of the core's totals before any traffic.
    ASSERT_TRUE(waitUntil([&] { return store->lastUpTotal.has_value(); }, 10s));

    SizedWeb proxied(QStringLiteral("127.0.0.1"), 50000);
    SizedWeb direct(QStringLiteral("127.0.0.2"), 3000);
    // Both replies arrived, the connections are still open.
    const auto clients = fetchThroughProxy({&proxied, &direct});
    ASSERT_EQ(clients.size(), 2);

    // What the core counted, as its controller reports it.
    const ConnectionsSnapshot core = runTask(controller->api()->getConnections());
    ASSERT_EQ(core.connections.size(), 2);
    const auto ofHost = [&](const char* host) {
        for (const ConnectionInfo& c : core.connections)
            if (c.host == QLatin1String(host))
                return c;
        ADD_FAILURE() << "no connection to " << host;
        return ConnectionInfo();
    };
    const ConnectionInfo viaNode = ofHost("127.0.0.1");
    const ConnectionInfo viaDirect = ofHost("127.0.0.2");
    ASSERT_GT(viaNode.download, 50000);
    ASSERT_EQ(viaDirect.chains, QStringList{QStringLiteral("DIRECT")});
    ASSERT_NE(exitKindOf(viaNode.chains.value(0)), ExitKind::direct);

    // The store polled after the traffic; the core's totals have not moved since.
    ASSERT_TRUE(waitUntil([&] { return store->lastDownTotal == core.downloadTotal; }, 10s));
    EXPECT_EQ(store->lastUpTotal, core.uploadTotal);
    const QString date = store->current->date;
    runTask(controller->disconnect(), 30s);
    EXPECT_FALSE(store->attached());

    const auto day = DayFile::read(
        QDir(dir.filePath(QStringLiteral("stats"))).filePath(date + QStringLiteral(".json")), date);
    ASSERT_TRUE(day);
    ASSERT_TRUE(day->hosts.find(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(day->hosts.find(QStringLiteral("127.0.0.2")));
    const HostStat& a = *day->hosts.find(QStringLiteral("127.0.0.1"));
    const HostStat& b = *day->hosts.find(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.up, viaNode.upload);
    EXPECT_EQ(a.down, viaNode.download);
    EXPECT_EQ(a.via, viaNode.chains.first());
    EXPECT_EQ(a.proxied, viaNode.upload + viaNode.download);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.up, viaDirect.upload);
    EXPECT_EQ(b.down, viaDirect.download);
    EXPECT_EQ(b.via, QStringLiteral("DIRECT"));
    EXPECT_EQ(b.proxied, 0);
    // The day's totals are the core's; the proxied share is the node's connection.
    EXPECT_EQ(day->up, core.uploadTotal);
    EXPECT_EQ(day->down, core.downloadTotal);
    EXPECT_EQ(day->pUp, viaNode.upload);
    EXPECT_EQ(day->pDown, viaNode.download);
    qint64 hourUp = 0, hourDown = 0;
    for (const auto& hour : day->hours) {
        hourUp += hour[0];
        hourDown += hour[1];
    }
    EXPECT_EQ(hourUp, core.uploadTotal);
    EXPECT_EQ(hourDown, core.downloadTotal);
}

} // namespace

namespace {

// What the update dialog does on "update now": download (or reuse), check the signature, hand over.
struct InstallOutcome {
    QString path;
    bool verified = false;
    bool done = false;
};

QCoro::Task<void> installFrom(const UpdateInstaller* installer, UpdateInfo info, InstallOutcome* outcome) {
    outcome->path = co_await installer->obtain(std::move(info), nullptr, {});
    outcome->verified = co_await installer->verifyOrDiscard(outcome->path);
    if (outcome->verified)
        co_await installer->installWindows(outcome->path);
    outcome->done = true;
}

// Connected through the system proxy, the manual check finds a newer version; its installer (signed
// by a test CA) is fetched through the core's mixed port, its signature is checked by osslsigncode
// behind the "app/update" channel, and the tray's orderly quit stops the core, restores the system
// proxy and only then starts the installer.
TEST_F(EndToEnd, UpdateIsDownloadedThroughTheRunningCoreVerifiedAndHandedOver) {
    const test_support::SignedExe files(qint64(3) * 1024 * 1024 / 2);
    if (!files.missing().isEmpty())
        GTEST_SKIP() << files.missing().toStdString() << " is not installed";
    ASSERT_TRUE(files.ok()) << files.error().toStdString();
    const QString signedPath = files.path(QStringLiteral("signed.exe"));
    const qint64 installerSize = QFileInfo(signedPath).size();
    ASSERT_GE(installerSize, UpdateInstaller::minPackageBytes);

    signInAndConnect();
    ASSERT_FALSE(controller->activeTun());
    const int port = controller->settings().mixedPort;
    ASSERT_EQ(proxy->pointsAt, port);
    const QJsonObject manifest{{QStringLiteral("version"), QStringLiteral("1.0.19")},
                               {QStringLiteral("installer"), QStringLiteral("file")},
                               {QStringLiteral("installer_path"), signedPath},
                               {QStringLiteral("chunk_delay_ms"), 50}};
    panel.control(QStringLiteral("/sim/update"), QJsonDocument(manifest).toJson(QJsonDocument::Compact));

    MethodChannel channel(QStringLiteral("app/update"));
    SignatureVerifier::Options verifierOptions;
    verifierOptions.caFile = files.path(QStringLiteral("ca.pem"));
    SignatureVerifier::serve(channel,
                             std::make_shared<SignatureVerifier>(ProcessRunner::system(), verifierOptions));

    // The tray service quits in order; the detached start and the exit are recorded, not performed.
    QStringList launched;
    int exitCode = -1;
    bool coreGoneAtLaunch = false;
    TrayServiceDeps trayDeps;
    trayDeps.controller = controller.get();
    trayDeps.startDetached = [&](const QString& program, const QStringList& arguments) {
        launched = QStringList{program} + arguments;
        coreGoneAtLaunch = core->currentRun() == 0 && proxy->pointsAt == 0;
        return true;
    };
    trayDeps.exit = [&](int code) { exitCode = code; };
    TrayService tray(std::move(trayDeps));

    UpdateInstaller::Options options;
    options.updatesDir = dir.filePath(QStringLiteral("cache/updates"));
    options.expectedSigner = test_support::SignedExe::signerName();
    options.channel = &channel;
    options.connection = [this] { return controller->updateConnection(); };
    options.quitAndRun = [&tray](QString executable, QStringList arguments) {
        return tray.quitAndRun(std::move(executable), std::move(arguments));
    };
    const UpdateInstaller installer(options);
    EXPECT_EQ(installer.proxyRule(), QStringLiteral("PROXY 127.0.0.1:%1").arg(port));

    // What the dialog does on "update now": download, check, hand over.
    InstallOutcome outcome;
    UpdateService::Options serviceOptions;
    serviceOptions.manifestUrl = panel.origin() + QStringLiteral("/version.json");
    UpdatePrompt prompt(
        std::make_shared<UpdateService>(serviceOptions),
        {.dialog = [&installer,
                    &outcome](QPointer<QObject>,
                              UpdateInfo info) { return installFrom(&installer, std::move(info), &outcome); },
         .toast = [](QObject*, const QString& text) { ADD_FAILURE() << text.toStdString(); },
         .strings = []() -> const AppStrings& { return AppStrings::of(QStringLiteral("en")); }});
    QObject context;
    QString checkOutcome;
    auto running =
        test_support::inBackground(prompt.manualCheck(&context), &checkOutcome, QStringLiteral("done"));

    // While the installer arrives, the core lists the download's connection.
    const QString panelTarget = QUrl(panel.origin()).authority();
    bool listed = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!controller->api())
                return true;
            for (const ConnectionInfo& connection : runTask(controller->api()->getConnections()).connections)
                listed = listed || connection.target == panelTarget;
            return listed || !checkOutcome.isEmpty();
        },
        20s));
    EXPECT_TRUE(listed);
    ASSERT_TRUE(waitUntil([&] { return !checkOutcome.isEmpty(); }, 120s));
    ASSERT_EQ(checkOutcome, QStringLiteral("done"));
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.verified);
    EXPECT_EQ(QFileInfo(outcome.path).size(), installerSize);

    // The orderly quit ran before the installer started: core stopped, system proxy restored.
    EXPECT_TRUE(coreGoneAtLaunch);
    EXPECT_EQ(controller->state(), VpnState::disconnected);
    EXPECT_EQ(proxy->pointsAt, 0);
    EXPECT_EQ(core->currentRun(), 0u);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(launched, QStringList{QDir::toNativeSeparators(outcome.path)} +
                            UpdateInstaller::installArguments(outcome.path));
    EXPECT_EQ(launched.last(),
              QStringLiteral("/LOG=") + QDir::toNativeSeparators(outcome.path) + QStringLiteral(".log"));
}

// A tampered installer fails the real signature check and is deleted; nothing is started.
TEST_F(EndToEnd, ATamperedInstallerIsRejectedAndDeleted) {
    const test_support::SignedExe files(qint64(3) * 1024 * 1024 / 2);
    if (!files.missing().isEmpty())
        GTEST_SKIP() << files.missing().toStdString() << " is not installed";
    ASSERT_TRUE(files.ok()) << files.error().toStdString();
    const QJsonObject manifest{
        {QStringLiteral("version"), QStringLiteral("1.0.19")},
        {QStringLiteral("installer"), QStringLiteral("file")},
        {QStringLiteral("installer_path"), files.path(QStringLiteral("tampered.exe"))}};
    panel.control(QStringLiteral("/sim/update"), QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    UpdateService::Options serviceOptions;
    serviceOptions.manifestUrl = panel.origin() + QStringLiteral("/version.json");
    const auto info = runTask(UpdateService(serviceOptions).fetch(), 30s);
    ASSERT_TRUE(info.has_value());

    MethodChannel channel(QStringLiteral("app/update"));
    SignatureVerifier::Options verifierOptions;
    verifierOptions.caFile = files.path(QStringLiteral("ca.pem"));
    SignatureVerifier::serve(channel,
                             std::make_shared<SignatureVerifier>(ProcessRunner::system(), verifierOptions));
    UpdateInstaller::Options options;
    options.updatesDir = dir.filePath(QStringLiteral("cache/updates"));
    options.expectedSigner = test_support::SignedExe::signerName();
    options.channel = &channel;
    bool started = false;
    options.quitAndRun = [&started](QString, QStringList) -> QCoro::Task<void> {
        started = true;
        co_return;
    };
    const UpdateInstaller installer(options);
    InstallOutcome outcome;
    runTask(installFrom(&installer, *info, &outcome), 120s);
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.verified);
    EXPECT_FALSE(QFileInfo::exists(outcome.path));
    EXPECT_FALSE(started);
}

} // namespace
