// The controller's side of the statistics: the store follows the connection and the setting, the day
// is written on exit, sign-out deletes the statistics, and the monitor's source reads this controller.
#include <QDir>
#include <QSignalSpy>

#include "controller_access.h"
#include "controller_fixture.h"
#include "platform/app_lifecycle.h"
#include "stats/day_file.h"
#include "stats/traffic_monitor.h"
#include "stats/traffic_stats.h"

namespace {

// The controller from makeController has not run start-up, so SetUp creates the statistics store
// through the probe. With the one-hour statsTick the store never polls on its own.
class StatsControllerTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        AppControllerDeps deps = makeDeps();
        deps.statsTick = 1h; // the test offers the snapshots itself
        deps.lifecycle = &lifecycle;
        makeController(std::move(deps));
        probe(controller).createStatsStore();
    }

    // Day files live in the stats folder of the data directory.
    QString statsDir() const { return dir.filePath(QStringLiteral("stats")); }
    // Traffic the store counts: a new connection offered as if by the home screen's monitor.
    void offerTraffic(const QString& host) {
        // Each offered connection has upload 10 and download 20, which is why the day file shows
        // down 20 for the host.
        ConnectionInfo connection;
        connection.id = host;
        connection.host = host;
        connection.upload = 10;
        connection.download = 20;
        connection.chains = QStringList{QStringLiteral("DIRECT")};
        // lastIngestAt is cleared before each offer.
        controller->stats()->lastIngestAt.reset();
        controller->stats()->offer(ConnectionsSnapshot{0, 0, {connection}});
    }
    // Reads the file named after today's date key. The result is empty when no such file exists or
    // it cannot be read.
    std::optional<DayStats> today() const {
        const QString date = dateKey(QDateTime::currentDateTime());
        return DayFile::read(QDir(statsDir()).filePath(date + QStringLiteral(".json")), date);
    }

    AppLifecycle lifecycle;
};

// Attached means connected and the setting on at once. Switching the setting off, or
// disconnecting, detaches the store. Turning it back on, or reconnecting, attaches it again.
TEST_F(StatsControllerTest, TheStoreFollowsTheConnectionAndTheSetting) {
    runTask(controller->connect());
    EXPECT_FALSE(controller->stats()->attached()); // statistics are off by default

    runTask(controller->setStatsEnabled(true));
    EXPECT_TRUE(controller->stats()->attached());
    // The setting is written to settings.json at once, under the key stats.
    EXPECT_EQ(nlohmann::json::parse(dir.read(QStringLiteral("settings.json")).toStdString())["stats"], true);
    offerTraffic(QStringLiteral("a.example"));

    // Switched off: detached, and the day written.
    runTask(controller->setStatsEnabled(false));
    // Detaching writes the traffic collected so far, so the offered host appears in today's file.
    EXPECT_FALSE(controller->stats()->attached());
    ASSERT_TRUE(today());
    EXPECT_EQ(today()->hosts.find(QStringLiteral("a.example"))->down, 20);

    // On again, then disconnected and connected again: it follows the state.
    runTask(controller->setStatsEnabled(true));
    ASSERT_TRUE(controller->stats()->attached());
    runTask(controller->disconnect());
    EXPECT_FALSE(controller->stats()->attached());
    runTask(controller->connect());
    EXPECT_TRUE(controller->stats()->attached());
    // The provider gives the running core's client.
    EXPECT_EQ(controller->stats()->apiProvider(), controller->api());
}

// handleExit stops the core, detaches the store and still writes today's traffic to its file.
TEST_F(StatsControllerTest, ExitWritesTheDayAfterTheCoreStopped) {
    runTask(controller->setStatsEnabled(true));
    runTask(controller->connect());
    offerTraffic(QStringLiteral("exit.example"));
    runTask(controller->handleExit());
    EXPECT_EQ(core->process(), nullptr);
    EXPECT_FALSE(controller->stats()->attached());
    ASSERT_TRUE(today());
    EXPECT_TRUE(today()->hosts.find(QStringLiteral("exit.example")));
}

// Signing out deletes the stats folder and drops the current day, yet the setting keeps its value.
// clearStats removes a folder that was refilled by hand and signals changed exactly once.
TEST_F(StatsControllerTest, SignOutDeletesTheStatisticsAndClearingNotifies) {
    runTask(controller->setStatsEnabled(true));
    runTask(controller->connect());
    offerTraffic(QStringLiteral("mine.example"));
    runTask(controller->stats()->flush());
    ASSERT_TRUE(QDir(statsDir()).exists());

    runTask(controller->logout());
    EXPECT_FALSE(controller->stats()->attached());
    EXPECT_FALSE(QDir(statsDir()).exists());
    EXPECT_FALSE(controller->stats()->current);
    EXPECT_TRUE(controller->settings().statsEnabled); // the setting stays

    QDir().mkpath(statsDir());
    // A day file from the past, so clearStats has something on disk to delete.
    dir.write(QStringLiteral("stats/2024-03-01.json"), R"({"date":"2024-03-01"})");
    QSignalSpy changes(controller.get(), &AppController::changed);
    runTask(controller->clearStats());
    EXPECT_FALSE(QDir(statsDir()).exists());
    EXPECT_EQ(changes.size(), 1);
}

// Without createStatsStore the store has an empty dir. It stays detached even while connected with
// statistics on.
TEST_F(StatsControllerTest, ThePlaceholderStoreIsNeverAttached) {
    AppControllerDeps deps = makeDeps();
    deps.lifecycle = &lifecycle;
    makeController(std::move(deps)); // start-up has not created the store
    probe(controller).settings().statsEnabled = true;
    runTask(controller->connect());
    EXPECT_TRUE(controller->stats()->dir.isEmpty());
    EXPECT_FALSE(controller->stats()->attached());
}

// Creating the store prunes day files: the file from 2000 is deleted, while the one three days old
// is kept and is the only file left.
TEST_F(StatsControllerTest, StartUpPrunesOldDayFiles) {
    QDir().mkpath(statsDir());
    dir.write(QStringLiteral("stats/2000-01-01.json"), R"({"date":"2000-01-01"})");
    const QString recent = dateKey(QDate::currentDate().addDays(-3)) + QStringLiteral(".json");
    dir.write(QStringLiteral("stats/") + recent, R"({"date":"x"})");
    probe(controller).createStatsStore();
    EXPECT_EQ(controller->stats()->dir, statsDir());
    EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files), QStringList{recent});
}

// Before any connection the source has no client and is not connected. It counts as in the
// foreground until the lifecycle reports another state.
TEST_F(StatsControllerTest, TheMonitorSourceReadsThisController) {
    const TrafficMonitorSource source = controller->trafficMonitorSource();
    EXPECT_FALSE(source.api());
    EXPECT_FALSE(source.connected());
    EXPECT_TRUE(source.inForeground()); // nothing known yet
    lifecycle.setState(AppLifecycle::State::inactive);
    EXPECT_FALSE(source.inForeground());
    lifecycle.setState(AppLifecycle::State::resumed);
    EXPECT_TRUE(source.inForeground());

    runTask(controller->setStatsEnabled(true));
    runTask(controller->connect());
    EXPECT_EQ(source.api(), controller->api());
    EXPECT_TRUE(source.connected());
    // The snapshot comes from the running core's client. Offering it through the source reaches
    // the store, as lastUpTotal shows.
    const ConnectionsSnapshot snapshot = runTask(source.api()->getConnections());
    source.offer(snapshot);
    EXPECT_EQ(controller->stats()->lastUpTotal, snapshot.uploadTotal); // the store took it
}

} // namespace
