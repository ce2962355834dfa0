// The daily statistics store: counting snapshots, polling and offers, writing, the 30-day window,
// pruning and clearing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_clock.h"
#include "fake_controller.h"
#include "platform/app_lifecycle.h"
#include "run_task.h"
#include "stats/day_file.h"
#include "stats/traffic_stats.h"
#include "stats_test_support.h"
#include "temp_data_dir.h"

using namespace std::chrono_literals;
using namespace stats_test;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// Polls without pausing until `condition` holds (or a generous limit passes): for moments too short
// for the event loop's timers.
template <typename Condition> bool waitUntilBusy(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

const QStringList viaNode{QStringLiteral("🇯🇵 Tokyo 01"), QStringLiteral("Proxy")};
const QStringList viaDirect{QStringLiteral("DIRECT")};

class StoreTest : public ::testing::Test {
protected:
    StoreTest() { clock.set(at(2024, 3, 1, 10)); }

    // A store on <data>/stats whose own timer never fires unless the test asks for a short period.
    std::unique_ptr<TrafficStats> makeStore(std::chrono::milliseconds tick = 1h) {
        return std::make_unique<TrafficStats>(statsDir(), TrafficStats::Options{&clock, tick, &lifecycle});
    }
    QString statsDir() const { return dir.filePath(QStringLiteral("stats")); }
    QString dayPath(const char* date) const {
        return QDir(statsDir()).filePath(QString::fromLatin1(date) + QStringLiteral(".json"));
    }
    QByteArray dayText(const char* date) const {
        QFile file(dayPath(date));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeDay(const char* date, const QByteArray& text) const {
        QDir().mkpath(statsDir());
        QFile file(dayPath(date));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    std::optional<DayStats> onDisk(const char* date) const {
        return DayFile::read(dayPath(date), QString::fromLatin1(date));
    }
    void attach(TrafficStats& store) {
        store.attach([this] { return api; });
    }
    // An ingest at totals 0/0 with one new connection of 5 bytes up to c.example.
    void countOneConnection(TrafficStats& store) {
        store.ingest(snapshot(0, 0,
                              {connection(QStringLiteral("c"), QStringLiteral("c.example"), 5, 0, viaNode,
                                          startedAt(0))}),
                     clock.now());
    }
    // Connection start times relative to the moment of attaching.
    QString startedAt(qint64 msFromNow) const { return iso(clock.now().addMSecs(msFromNow)); }

    TempDataDir dir;
    FakeClock clock;
    AppLifecycle lifecycle;
    FakeController controller;
    std::shared_ptr<ClashApi> api = std::make_shared<ClashApi>(controller.address(), QString());
};

// --- Counting ----------------------------------------------------------------------------------------

TEST_F(StoreTest, TheFirstIngestTakesTheBaselineAndCountsOnlyConnectionsOpenedSinceAttaching) {
    auto store = makeStore();
    attach(*store);
    const QString before = startedAt(-1500); // open before the store attached
    const QString edge = startedAt(-1000);   // at most a second before: counts
    clock.advance(2s);
    store->ingest(
        snapshot(5000, 9000,
                 {connection(QStringLiteral("old"), QStringLiteral("old.example"), 400, 800, viaNode, before),
                  connection(QStringLiteral("edge"), QStringLiteral("edge.example"), 10, 20, viaDirect, edge),
                  connection(QStringLiteral("new"), QStringLiteral("new.example"), 30, 40, viaNode,
                             startedAt(0))}),
        clock.now());
    const DayStats& day = *store->current;
    EXPECT_EQ(day.date, QStringLiteral("2024-03-01"));
    EXPECT_EQ(day.up, 0); // the core's totals only set the baseline
    EXPECT_EQ(day.hours[10], (std::array<qint64, 2>{0, 0}));
    EXPECT_FALSE(day.hosts.find(QStringLiteral("old.example")));
    EXPECT_EQ(*day.hosts.find(QStringLiteral("edge.example")),
              (HostStat{QStringLiteral("edge.example"), 1, 10, 20, clock.nowMs() / 1000,
                        QStringLiteral("DIRECT"), 0}));
    EXPECT_EQ(day.hosts.find(QStringLiteral("new.example"))->proxied, 70);
    EXPECT_TRUE(store->dirty);

    // Later bytes of the old connection count; its host's connection count does not grow.
    clock.advance(1s);
    store->ingest(
        snapshot(
            5600, 9900,
            {connection(QStringLiteral("old"), QStringLiteral("old.example"), 500, 1000, viaNode, before),
             connection(QStringLiteral("edge"), QStringLiteral("edge.example"), 10, 20, viaDirect, edge),
             connection(QStringLiteral("new"), QStringLiteral("new.example"), 30, 540, viaNode,
                        startedAt(-1000))}),
        clock.now());
    EXPECT_EQ(
        *day.hosts.find(QStringLiteral("old.example")),
        (HostStat{QStringLiteral("old.example"), 0, 100, 200, clock.nowMs() / 1000, viaNode.first(), 300}));
    EXPECT_EQ(day.hosts.find(QStringLiteral("new.example"))->down, 540);
    EXPECT_EQ(day.hosts.find(QStringLiteral("new.example"))->count, 1);
    // The totals grew by 600 / 900; the moving connections were all proxied.
    EXPECT_EQ(day.up, 600);
    EXPECT_EQ(day.down, 900);
    EXPECT_EQ(day.pUp, 600);
    EXPECT_EQ(day.pDown, 900);
    EXPECT_EQ(day.hours[10], (std::array<qint64, 2>{600, 900}));
}

TEST_F(StoreTest, TheProxyShareOfTheTotalsFollowsTheConnectionsOfTheInterval) {
    auto store = makeStore();
    attach(*store);
    const QString start = startedAt(0);
    store->ingest(snapshot(0, 0), clock.now());
    // 300 of 400 upload bytes and 100 of 1100 download bytes moved through a node.
    store->ingest(
        snapshot(1000, 2000,
                 {connection(QStringLiteral("p"), QStringLiteral("p.example"), 300, 100, viaNode, start),
                  connection(QStringLiteral("d"), QStringLiteral("d.example"), 100, 1000, viaDirect, start)}),
        clock.now());
    const DayStats& day = *store->current;
    EXPECT_EQ(day.pUp, 750);   // 1000 × 3/4
    EXPECT_EQ(day.pDown, 182); // 2000 × 1/11 = 181.8…
    EXPECT_EQ(day.directTotal(), 3000 - 750 - 182);

    // No connection moved a byte, yet the totals grew: the day's share so far is used.
    store->ingest(
        snapshot(1100, 2000,
                 {connection(QStringLiteral("p"), QStringLiteral("p.example"), 300, 100, viaNode, start),
                  connection(QStringLiteral("d"), QStringLiteral("d.example"), 100, 1000, viaDirect, start)}),
        clock.now());
    EXPECT_EQ(day.up, 1100);
    EXPECT_EQ(day.pUp, 750 + 75); // 100 × 750/1000

    // A day without traffic yet counts all of it as proxied.
    auto other = makeStore();
    attach(*other);
    other->ingest(snapshot(10, 10), clock.now());
    other->ingest(snapshot(15, 10), clock.now());
    EXPECT_EQ(other->current->pUp, 5);
}

TEST_F(StoreTest, SpecialConnectionsAndCounters) {
    auto store = makeStore();
    attach(*store);
    const QString start = startedAt(0);
    store->ingest(snapshot(100, 100,
                           {connection(QString(), QStringLiteral("no-id.example"), 5, 5, viaNode, start),
                            connection(QStringLiteral("bad-start"), QStringLiteral("b.example"), 7, 8,
                                       viaNode, QStringLiteral("yesterday-ish")),
                            connection(QStringLiteral("nameless"), QString(), 1, 1, {}, start),
                            connection(QStringLiteral("blocked"), QStringLiteral("ads.example"), 2, 0,
                                       {QStringLiteral("reject-drop")}, start)}),
                  clock.now());
    const DayStats& day = *store->current;
    EXPECT_FALSE(day.hosts.find(QStringLiteral("no-id.example")));
    EXPECT_EQ(day.hosts.find(QStringLiteral("b.example"))->up, 7);  // an unreadable start counts as new
    EXPECT_EQ(day.hosts.find(QStringLiteral("…"))->count, 1);       // no host name
    EXPECT_EQ(day.hosts.find(QStringLiteral("…"))->via, QString()); // no exit: via stays empty
    EXPECT_EQ(day.hosts.find(QStringLiteral("ads.example"))->proxied, 0);
    EXPECT_EQ(day.hosts.find(QStringLiteral("ads.example"))->via, QStringLiteral("reject-drop"));

    // The core started again: its totals count in full; a connection counter that went backwards
    // adds nothing; one that closed and comes back under the same id is a new connection.
    store->ingest(
        snapshot(40, 30,
                 {connection(QStringLiteral("bad-start"), QStringLiteral("b.example"), 3, 9, viaNode)}),
        clock.now());
    EXPECT_EQ(day.up, 40);
    EXPECT_EQ(day.down, 30);
    EXPECT_EQ(day.hosts.find(QStringLiteral("b.example"))->up, 7);
    EXPECT_EQ(day.hosts.find(QStringLiteral("b.example"))->down, 9);
    EXPECT_EQ(store->connCounters.size(), 1); // the others closed
    store->ingest(
        snapshot(40, 30,
                 {connection(QStringLiteral("blocked"), QStringLiteral("ads.example"), 1, 0, {}, start)}),
        clock.now());
    EXPECT_EQ(day.hosts.find(QStringLiteral("ads.example"))->count, 2);
    EXPECT_EQ(day.hosts.find(QStringLiteral("ads.example"))->via, QStringLiteral("reject-drop")); // kept

    // Counters from a broken core reply never count negative or beyond 2^50.
    store->ingest(snapshot(-5, std::numeric_limits<qint64>::max(),
                           {connection(QStringLiteral("huge"), QStringLiteral("h.example"), -9,
                                       std::numeric_limits<qint64>::max(), viaNode, start)}),
                  clock.now());
    EXPECT_EQ(day.up, 40);
    EXPECT_EQ(day.down, 30 + TrafficStats::maxDelta);
    EXPECT_EQ(day.hosts.find(QStringLiteral("h.example"))->up, 0);
    EXPECT_EQ(day.hosts.find(QStringLiteral("h.example"))->down, TrafficStats::maxDelta);
}

TEST_F(StoreTest, AnUnchangedSnapshotLeavesTheDayClean) {
    auto store = makeStore();
    attach(*store);
    const auto same = snapshot(
        10, 10, {connection(QStringLiteral("c"), QStringLiteral("c.example"), 1, 1, viaNode, startedAt(0))});
    store->ingest(same, clock.now());
    runTask(store->flush());
    ASSERT_FALSE(store->dirty);
    store->ingest(same, clock.now());
    EXPECT_FALSE(store->dirty);
}

TEST_F(StoreTest, TheFirstIngestAfterMidnightWritesTheFinishedDayAndStartsANewOne) {
    auto store = makeStore();
    attach(*store);
    clock.set(at(2024, 3, 1, 23, 59, 59));
    store->ingest(snapshot(0, 0), clock.now());
    store->ingest(snapshot(10, 20), clock.now());
    ASSERT_EQ(store->current->hours[23], (std::array<qint64, 2>{10, 20}));
    const auto finished = store->current;

    clock.set(at(2024, 3, 2, 0, 0, 1));
    store->ingest(snapshot(15, 20), clock.now());
    EXPECT_EQ(store->current->date, QStringLiteral("2024-03-02"));
    EXPECT_EQ(store->current->hours[0], (std::array<qint64, 2>{5, 0}));
    EXPECT_EQ(store->pastDays.value(QStringLiteral("2024-03-01")), finished);
    EXPECT_EQ(onDisk("2024-03-01"), *finished);
    EXPECT_FALSE(QFile::exists(dayPath("2024-03-02"))); // written at the next flush
    runTask(store->flush());
    EXPECT_EQ(onDisk("2024-03-02")->up, 5);
}

TEST_F(StoreTest, CountingContinuesAnExistingFileOfToday) {
    writeDay("2024-03-01", R"({"date":"2024-03-01","up":100,"down":0,"hosts":{"c.example":[1,50,0,1]}})");
    auto store = makeStore();
    attach(*store);
    countOneConnection(*store);
    store->ingest(snapshot(7, 0), clock.now());
    EXPECT_EQ(store->current->up, 107);
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("c.example"))->up, 55);
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("c.example"))->count, 2);
}

// --- Polling, offers and writes -------------------------------------------------------------------------

TEST_F(StoreTest, TicksFetchUnlessTheMonitorOfferedASnapshotMomentsAgo) {
    auto store = makeStore();
    controller.body = R"({"uploadTotal":10,"downloadTotal":20,"connections":[
        {"id":"c1","metadata":{"host":"fetched.example"},"upload":3,"download":4,"chains":["DIRECT"],"start":")" +
                      startedAt(0).toUtf8() + R"("}]})";

    store->offer(snapshot(1, 1));
    EXPECT_FALSE(store->current); // not attached: ignored
    runTask(store->_tick());
    EXPECT_EQ(controller.requests, 0); // no provider

    attach(*store);
    runTask(store->_tick());
    EXPECT_EQ(controller.requests, 1);
    ASSERT_TRUE(store->current);
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("fetched.example"))->up, 3);
    // The first tick after start-up also writes.
    EXPECT_EQ(onDisk("2024-03-01")->hosts.size(), 1);
    EXPECT_EQ(store->lastIngestAt, clock.now());

    // An offer less than 900 ms after the last ingest is dropped, a later one counted.
    clock.advance(899ms);
    store->offer(snapshot(50, 50));
    EXPECT_EQ(*store->lastUpTotal, 10);
    clock.advance(1ms);
    store->offer(snapshot(50, 50));
    EXPECT_EQ(*store->lastUpTotal, 50);

    // A tick right after an offer does not fetch; after 60 s without a write it only writes.
    clock.advance(500ms);
    runTask(store->_tick());
    EXPECT_EQ(controller.requests, 1);
    EXPECT_EQ(onDisk("2024-03-01")->up, 0);
    clock.set(*store->lastFlushAt + 60s);
    store->offer(snapshot(60, 60));
    runTask(store->_tick());
    EXPECT_EQ(controller.requests, 1);
    EXPECT_EQ(onDisk("2024-03-01")->up, 50);

    // A tick with nothing fresh fetches again.
    clock.advance(900ms);
    runTask(store->_tick());
    EXPECT_EQ(controller.requests, 2);
}

TEST_F(StoreTest, WritesComeAboutOnceAMinuteAndWhenTheWindowIsHidden) {
    auto store = makeStore();
    attach(*store);
    runTask(store->_tick()); // first tick: nothing counted yet, but the flush time is set
    ASSERT_TRUE(store->lastFlushAt);
    countOneConnection(*store);
    clock.advance(59s);
    runTask(store->_tick());
    EXPECT_FALSE(QFile::exists(dayPath("2024-03-01")));

    lifecycle.setState(AppLifecycle::State::inactive);
    EXPECT_FALSE(QFile::exists(dayPath("2024-03-01")));
    lifecycle.setState(AppLifecycle::State::hidden);
    EXPECT_EQ(onDisk("2024-03-01")->hosts.size(), 1);
    EXPECT_FALSE(store->dirty);
    EXPECT_EQ(store->lastFlushAt, clock.now());

    // Detached, hiding the window writes nothing more.
    runTask(store->detach());
    lifecycle.setState(AppLifecycle::State::resumed);
    store->current->up = 99;
    store->dirty = true;
    lifecycle.setState(AppLifecycle::State::hidden);
    EXPECT_EQ(onDisk("2024-03-01")->up, 0);
}

TEST_F(StoreTest, DetachWritesTheDayStopsTheTimerAndDropsAFetchStillUnderWay) {
    auto store = makeStore();
    attach(*store);
    ASSERT_TRUE(store->attached());
    const QString start = startedAt(0);
    controller.body = R"({"uploadTotal":0,"downloadTotal":0,"connections":[
        {"id":"c1","metadata":{"host":"late.example"},"upload":1000,"download":1000,"chains":["n"],"start":")" +
                      start.toUtf8() + R"("}]})";
    store->ingest(snapshot(0, 0,
                           {connection(QStringLiteral("c1"), QStringLiteral("late.example"), 1000, 1000,
                                       viaNode, start)}),
                  clock.now());
    ASSERT_EQ(store->current->hosts.find(QStringLiteral("late.example"))->up, 1000);

    controller.hold = true;
    clock.advance(1s);
    auto pending = store->_tick();
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    EXPECT_TRUE(store->busy);
    runTask(store->detach());
    EXPECT_FALSE(store->attached());
    EXPECT_TRUE(store->connCounters.isEmpty());
    EXPECT_EQ(onDisk("2024-03-01")->hosts.find(QStringLiteral("late.example"))->up, 1000);

    // The reply arrives after the detach: the connection is not counted a second time.
    controller.release();
    runTask(std::move(pending));
    EXPECT_FALSE(store->busy);
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("late.example"))->up, 1000);
    EXPECT_FALSE(store->dirty);
}

TEST_F(StoreTest, TheTimerTicksWhileAttached) {
    auto store = makeStore(5ms);
    attach(*store);
    // (Each poll moves the clock on, so that no tick finds the last snapshot fresh.)
    EXPECT_TRUE(waitUntil([&] {
        clock.advance(1s);
        return controller.requests >= 2;
    }));
    EXPECT_TRUE(store->current); // the fetched snapshots were counted
    runTask(store->detach());
    EXPECT_FALSE(store->timer);
}

TEST_F(StoreTest, AFailedFetchOrWriteIsSwallowed) {
    auto store = makeStore();
    store->attach([] { return std::make_shared<ClashApi>(QStringLiteral("127.0.0.1:1"), QString()); });
    runTask(store->_tick());
    EXPECT_FALSE(store->busy);
    EXPECT_FALSE(store->current);

    // The statistics folder cannot be created: the day stays in memory.
    dir.write(QStringLiteral("stats"), "a file in the way");
    countOneConnection(*store);
    runTask(store->flush());
    EXPECT_FALSE(store->dirty);
    EXPECT_EQ(store->current->hosts.size(), 1);
}

// --- Files ---------------------------------------------------------------------------------------------

TEST_F(StoreTest, DayFilesAreWrittenWholeForTheOwnerOnly) {
    auto store = makeStore();
    attach(*store);
    countOneConnection(*store);
    runTask(store->flush());
    EXPECT_EQ(dayText("2024-03-01"), store->current->toJson());
    EXPECT_EQ(QFileInfo(dayPath("2024-03-01")).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files), QStringList{QStringLiteral("2024-03-01.json")});
}

// Hostile day files load as far as they make sense, or as no day; writing today never touches
// another day's file, whatever the damaged file claims.
TEST_F(StoreTest, HostileDayFilesNeverLeadToAnotherDaysFile) {
    const QByteArray deep =
        R"({"date":"2024-02-29","hosts":)" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}";
    const QByteArray others[] = {"{\"date\":\"2024-02-28\",\"up\":", deep, "\xff\xfe{]", "[]"};
    const char* otherDates[] = {"2024-02-28", "2024-02-29", "2024-02-27", "2024-02-26"};
    for (int i = 0; i < 4; ++i)
        writeDay(otherDates[i], others[i]);
    const struct {
        const char* what;
        QByteArray today;
        qint64 upAfter; // today's up after counting 5 more bytes
    } cases[] = {
        {"another date inside", R"({"date":"2024-02-28","up":10})", 15},
        {"a path as date", R"({"date":"../settings","up":10})", 15},
        {"truncated", R"({"date":"2024-03-01","up":10,"hosts":{"a":[1,)", 5},
        {"not an object", R"([1,2,3])", 5},
        {"wrong member types", R"({"date":"2024-03-01","up":"10","hours":{},"hosts":[],"apps":"x"})", 5},
        {"rows of 3", R"({"date":"2024-03-01","up":10,"hosts":{"a":[1,2,3]}})", 15},
        {"deep nesting",
         R"({"date":"2024-03-01","up":10,"hosts":{"a":)" + QByteArray(10000, '[') + QByteArray(10000, ']') +
             "}}",
         5},
        {"invalid UTF-8", "{\"date\":\"2024-03-01\",\"up\":10,\"hosts\":{\"\xc3\x28\":[1,2,3,4]}}", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeDay("2024-03-01", c.today);
        auto store = makeStore();
        attach(*store);
        store->ingest(snapshot(0, 0), clock.now());
        store->ingest(snapshot(5, 0), clock.now());
        runTask(store->flush());
        EXPECT_EQ(onDisk("2024-03-01")->up, c.upAfter);
        EXPECT_EQ(onDisk("2024-03-01")->date, QStringLiteral("2024-03-01"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dayText(otherDates[i]), others[i]) << otherDates[i];
        EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files).size(), 5);
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("settings.json"))));
    }
}

// A writer killed at any moment leaves the previous day file or the new one, never a torn file. The
// kill is aimed at the write itself: as soon as a file of the day changes, then a little later.
TEST_F(StoreTest, AProcessKilledWhileWritingLeavesAWholeDayFile) {
    auto store = makeStore();
    const auto bigDay = [](qint64 seed) {
        auto day = std::make_shared<DayStats>(QStringLiteral("2024-03-01"));
        for (int i = 0; i < 1000; ++i) {
            HostStat& row = day->host(QStringLiteral("host-%1.example").arg(i));
            row.up = seed + i;
            row.via = QStringLiteral("node %1").arg(seed);
        }
        day->up = seed;
        return day;
    };
    const auto oldDay = bigDay(1);
    const auto newDay = bigDay(2);
    const QString path = dayPath("2024-03-01");
    for (int delayUs : {0, 0, 20, 100, 300, 1000, 3000, 10000}) {
        SCOPED_TRACE(delayUs);
        runTask(store->_write(oldDay));
        ASSERT_EQ(onDisk("2024-03-01"), *oldDay);
        const qint64 oldSize = QFileInfo(path).size();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                store->_write(newDay); // completes before it returns: a file write never waits
        }
        const auto writing = [&] {
            return QFile::exists(path + QStringLiteral(".tmp")) || QFileInfo(path).size() != oldSize;
        };
        EXPECT_TRUE(waitUntilBusy(writing));
        usleep(static_cast<useconds_t>(delayUs));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const auto now = onDisk("2024-03-01");
        ASSERT_TRUE(now) << "the day file is torn";
        EXPECT_TRUE(*now == *oldDay || *now == *newDay);
        // A stray temporary file is possible; the next write replaces it.
        QFile::remove(path + QStringLiteral(".tmp"));
    }
}

TEST_F(StoreTest, RecentGivesThirtyDaysWithPastDaysAsTheSameObjects) {
    writeDay("2024-02-01", R"({"date":"2024-02-01","up":1})"); // just outside the window
    writeDay("2024-02-02", R"({"date":"2024-02-02","up":2})");
    writeDay("2024-02-20", R"({"date":"2024-02-20","up":3})");
    writeDay("2024-03-02", R"({"date":"2024-03-02","up":4})"); // today
    clock.set(at(2024, 3, 2, 9));
    auto store = makeStore();

    const DayList days = runTask(store->recent());
    ASSERT_EQ(days.size(), 30);
    EXPECT_EQ(days.first()->date, QStringLiteral("2024-02-02"));
    EXPECT_EQ(days.first()->up, 2);
    EXPECT_EQ(days[18]->date, QStringLiteral("2024-02-20"));
    EXPECT_EQ(days[18]->up, 3);
    EXPECT_EQ(days[28]->date, QStringLiteral("2024-03-01"));
    EXPECT_EQ(days[28]->up, 0); // no file: an empty day
    EXPECT_EQ(days.last()->up, 4);
    for (int i = 1; i < 30; ++i)
        EXPECT_LT(days[i - 1]->date, days[i]->date);

    const DayList again = runTask(store->recent());
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(again[i].get(), days[i].get()) << i;
    EXPECT_NE(again.last().get(), days.last().get()); // today, without a live day, is read afresh

    // With a live day, today is that very object.
    attach(*store);
    store->ingest(snapshot(0, 0), clock.now());
    EXPECT_EQ(runTask(store->recent()).last().get(), store->current.get());

    // A day later the window moves: the oldest day leaves the cache, the rest stay the same objects.
    clock.set(at(2024, 3, 3, 9));
    const DayList moved = runTask(store->recent());
    EXPECT_EQ(moved.first()->date, QStringLiteral("2024-02-03"));
    EXPECT_FALSE(store->pastDays.contains(QStringLiteral("2024-02-02")));
    EXPECT_EQ(moved[16].get(), days[17].get());       // 2024-02-19
    EXPECT_EQ(moved[28].get(), store->current.get()); // yesterday's live day, until the next ingest
}

TEST_F(StoreTest, PruneKeepsTodayAndTheThirtyDaysBefore) {
    clock.set(at(2024, 3, 31, 8));
    const QStringList names{QStringLiteral("2024-02-29.json"),     QStringLiteral("2024-02-29.json.tmp"),
                            QStringLiteral("2023-12-31.json"),     QStringLiteral("2024-03-01.json"),
                            QStringLiteral("2024-03-01.json.tmp"), QStringLiteral("2024-03-31.json"),
                            QStringLiteral("notes.txt"),           QStringLiteral("2024-02-01.json.bak"),
                            QStringLiteral("x2024-02-01.json"),    QStringLiteral("2024-02-01.json\n")};
    QDir().mkpath(statsDir());
    for (const QString& name : names) {
        QFile file(QDir(statsDir()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    auto store = makeStore();
    runTask(store->prune());
    QStringList left = QDir(statsDir()).entryList(QDir::Files);
    left.sort();
    QStringList expected{QStringLiteral("2024-02-01.json\n"), QStringLiteral("2024-02-01.json.bak"),
                         QStringLiteral("2024-03-01.json"),   QStringLiteral("2024-03-01.json.tmp"),
                         QStringLiteral("2024-03-31.json"),   QStringLiteral("notes.txt"),
                         QStringLiteral("x2024-02-01.json")};
    expected.sort();
    EXPECT_EQ(left, expected);

    // No folder yet: nothing to do.
    QDir(statsDir()).removeRecursively();
    runTask(store->prune());
    EXPECT_FALSE(QDir(statsDir()).exists());
}

TEST_F(StoreTest, ClearWhileAttachedDeletesTheFolderAndCountsIntoANewDay) {
    writeDay("2024-02-20", R"({"date":"2024-02-20","up":3})");
    auto store = makeStore();
    attach(*store);
    const QString start = startedAt(0);
    store->ingest(
        snapshot(0, 0, {connection(QStringLiteral("c"), QStringLiteral("c.example"), 5, 0, viaNode, start)}),
        clock.now());
    runTask(store->flush());
    runTask(store->recent());
    const int generation = store->generation;

    runTask(store->clear());
    EXPECT_FALSE(QDir(statsDir()).exists());
    EXPECT_FALSE(store->current);
    EXPECT_TRUE(store->pastDays.isEmpty());
    EXPECT_EQ(store->generation, generation + 1);
    EXPECT_TRUE(store->attached());

    store->ingest(
        snapshot(10, 0, {connection(QStringLiteral("c"), QStringLiteral("c.example"), 9, 0, viaNode, start)}),
        clock.now());
    EXPECT_EQ(store->current->up, 10); // the baseline survived the clear
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("c.example"))->up, 9);
    runTask(store->flush());
    EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files), QStringList{QStringLiteral("2024-03-01.json")});
    EXPECT_EQ(onDisk("2024-03-01")->up, 10);
}

// The controller's placeholder store has no folder: it must never fall back to the working directory.
TEST_F(StoreTest, APlaceholderStoreNeverTouchesTheDisk) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    dir.write(QStringLiteral("2000-01-01.json"), R"({"date":"2000-01-01"})");
    {
        TrafficStats placeholder(QString(), TrafficStats::Options{&clock, 1h, &lifecycle});
        placeholder.attach([this] { return api; });
        placeholder.ingest(
            snapshot(0, 0,
                     {connection(QStringLiteral("c"), QStringLiteral("c"), 1, 1, viaNode, startedAt(0))}),
            clock.now());
        runTask(placeholder.flush());
        runTask(placeholder.prune());
        EXPECT_EQ(runTask(placeholder.recent()).size(), 30);
        runTask(placeholder.clear());
        runTask(placeholder.detach());
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("2000-01-01.json")});
}

} // namespace
