// The daily statistics store: counting snapshots, polling, offers and when the day is written.
#include "run_task.h"
#include "store_fixture.h"

using namespace stats_test;
using test_support::runTask;
using test_support::waitUntil;

namespace {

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
    // 5 counted while listed, and the 7 the totals grew by once it closed: only it can have moved them.
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("c.example"))->up, 62);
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

} // namespace
