// The shared poll of the core's connection list: asks within one interval share one request, a
// poll under way is never run twice, a failure reaches everyone who shared the poll, a new core gets
// a poll of its own, and the monitor and the store counting from one poll count it once.
#include <QTest>
#include <gtest/gtest.h>

#include "core/routed_connection.h"
#include "run_task.h"
#include "stats/connections_feed.h"
#include "stats/traffic_monitor.h"
#include "store_fixture.h"

using namespace stats_test;
using test_support::runTask;
using test_support::waitUntil;

namespace {

QByteArray totals(qint64 up, qint64 down) {
    return R"({"uploadTotal":)" + QByteArray::number(up) + R"(,"downloadTotal":)" + QByteArray::number(down) +
           R"(,"connections":[]})";
}

class FeedTest : public ::testing::Test {
protected:
    ConnectionsFeed::Reading get(quint64 seen = 0, bool fresh = false) {
        return runTask(feed->get(api, seen, fresh));
    }

    FakeClock clock;
    FakeController controller;
    std::shared_ptr<ClashApi> api = std::make_shared<ClashApi>(controller.address(), QString());
    std::unique_ptr<ConnectionsFeed> feed = std::make_unique<ConnectionsFeed>(&clock);
};

TEST_F(FeedTest, AsksWithinOneIntervalShareOneRequestAndOneList) {
    // A slow reply: every ask meanwhile waits for it, none sends another request.
    controller.body = totals(10, 20);
    controller.hold = true;
    auto first = feed->get(api);
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    auto second = feed->get(api);
    auto third = feed->get(api);
    QTest::qWait(50);
    EXPECT_EQ(controller.requests, 1);
    controller.release();
    const ConnectionsFeed::Reading a = runTask(std::move(first));
    const ConnectionsFeed::Reading b = runTask(std::move(second));
    const ConnectionsFeed::Reading c = runTask(std::move(third));
    EXPECT_EQ(a.snapshot->uploadTotal, 10);
    EXPECT_EQ(a.snapshot->downloadTotal, 20);
    EXPECT_EQ(a.snapshot, b.snapshot); // the same parsed list, not copies
    EXPECT_EQ(a.snapshot, c.snapshot);
    EXPECT_EQ(a.sentAt, clock.now());
    EXPECT_EQ(feed->polls(), 1u);
    // Nothing was queued behind the slow reply.
    controller.hold = false;
    QTest::qWait(50);
    EXPECT_EQ(controller.requests, 1);

    // Within 900 ms of sending, the list is handed out again; from 900 ms on, a new poll.
    controller.body = totals(30, 40);
    clock.advance(899ms);
    EXPECT_EQ(get().snapshot, a.snapshot);
    EXPECT_EQ(controller.requests, 1);
    clock.advance(1ms);
    const ConnectionsFeed::Reading later = get();
    EXPECT_EQ(controller.requests, 2);
    EXPECT_EQ(later.snapshot->uploadTotal, 30);
    EXPECT_EQ(later.sentAt, clock.now());
    EXPECT_GT(later.serial, a.serial);

    // A reader that has this list already and asks again within the interval gets a newer one;
    // a reader that has not, the same.
    controller.body = totals(50, 60);
    clock.advance(100ms);
    const ConnectionsFeed::Reading again = get(later.serial);
    EXPECT_EQ(again.snapshot->uploadTotal, 50);
    EXPECT_EQ(controller.requests, 3);
    EXPECT_EQ(get(a.serial).snapshot, again.snapshot);
    EXPECT_EQ(controller.requests, 3);

    // A clock set back does not keep an old list alive.
    clock.advance(-5s);
    get();
    EXPECT_EQ(controller.requests, 4);
}

TEST_F(FeedTest, AFreshAskWaitsForThePollUnderWayAndThenSendsOneMore) {
    controller.body = totals(1, 1);
    controller.hold = true;
    auto plain = feed->get(api);
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    // Sent before the caller's change: not good enough, but never a second request beside it.
    auto fresh = feed->get(api, 0, true);
    auto alsoFresh = feed->get(api, 0, true);
    QTest::qWait(50);
    EXPECT_EQ(controller.requests, 1);

    controller.hold = false;
    controller.body = totals(2, 2);
    controller.release(); // the held request gets this body, the follow-up the next one
    controller.body = totals(3, 3);
    EXPECT_EQ(runTask(std::move(plain)).snapshot->uploadTotal, 2);
    const ConnectionsFeed::Reading a = runTask(std::move(fresh));
    const ConnectionsFeed::Reading b = runTask(std::move(alsoFresh));
    EXPECT_EQ(a.snapshot->uploadTotal, 3);
    EXPECT_EQ(a.snapshot, b.snapshot); // the two fresh asks share the one follow-up poll
    EXPECT_EQ(controller.requests, 2);

    // With nothing under way, a fresh ask does not take the list of a moment ago.
    controller.body = totals(4, 4);
    EXPECT_EQ(get(0, true).snapshot->uploadTotal, 4);
    EXPECT_EQ(controller.requests, 3);
    EXPECT_EQ(get().snapshot->uploadTotal, 4); // and a plain one takes that one
    EXPECT_EQ(controller.requests, 3);
}

TEST_F(FeedTest, AFailedPollFailsForEveryoneWhoSharesIt) {
    controller.body = "not json";
    controller.hold = true;
    auto first = feed->get(api);
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    auto second = feed->get(api);
    controller.release();
    EXPECT_THROW(runTask(std::move(first)), ControllerException);
    EXPECT_THROW(runTask(std::move(second)), ControllerException);
    // Within the interval the failure is the answer; the next interval asks again.
    controller.hold = false;
    EXPECT_THROW(get(), ControllerException);
    EXPECT_EQ(controller.requests, 1);
    controller.body = totals(5, 6);
    clock.advance(1s);
    EXPECT_EQ(get().snapshot->downloadTotal, 6);
    EXPECT_EQ(controller.requests, 2);

    // A core that does not answer at all.
    auto gone = std::make_shared<ClashApi>(QStringLiteral("127.0.0.1:1"), QString());
    EXPECT_ANY_THROW(runTask(feed->get(gone)));
}

TEST_F(FeedTest, ANewCoreGetsAPollOfItsOwnAndTheFeedFollowsIt) {
    FakeController next;
    next.body = totals(7, 7);
    controller.body = totals(1, 1);
    controller.hold = true;
    auto old = feed->get(api);
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    // The connection was made again meanwhile: the new core is asked at once, the old list is
    // never handed out for it.
    auto reconnected = std::make_shared<ClashApi>(next.address(), QString());
    EXPECT_EQ(runTask(feed->get(reconnected)).snapshot->uploadTotal, 7);
    EXPECT_EQ(next.requests, 1);
    controller.release();
    EXPECT_EQ(runTask(std::move(old)).snapshot->uploadTotal, 1);
    // From now on the new core's list is the one shared.
    EXPECT_EQ(runTask(feed->get(reconnected)).snapshot->uploadTotal, 7);
    EXPECT_EQ(next.requests, 1);
    EXPECT_EQ(controller.requests, 1);
}

TEST_F(FeedTest, AnAskOutlivesTheFeed) {
    controller.body = totals(8, 9);
    controller.hold = true;
    auto pending = feed->get(api);
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    feed.reset();
    controller.release();
    EXPECT_EQ(runTask(std::move(pending)).snapshot->downloadTotal, 9);
}

// The monitor and the store on one feed, as the controller wires them.
class SharedPollTest : public StoreTest {
protected:
    SharedPollTest() {
        store = std::make_unique<TrafficStats>(statsDir(),
                                               TrafficStats::Options{&clock, 1h, &lifecycle, false, feed});
        TrafficMonitorSource source;
        source.api = [this] { return api; };
        source.connected = [] { return true; };
        source.offer = [this](const ConnectionsSnapshot& snapshot) { store->offer(snapshot); };
        source.feed = feed;
        monitor = std::make_unique<TrafficMonitor>(source, &clock, 1h);
        monitor->start();
    }

    std::shared_ptr<ConnectionsFeed> feed = std::make_shared<ConnectionsFeed>(&clock);
    std::unique_ptr<TrafficStats> store;
    std::unique_ptr<TrafficMonitor> monitor;
};

TEST_F(SharedPollTest, OneRequestPerIntervalWhicheverAsksFirst) {
    attach(*store);
    for (int second = 1; second <= 3; ++second) {
        controller.body = totals(100 * second, 300 * second);
        // The store asks at the start of the interval, the monitor 600 ms in: one request between
        // them, and the store counts the list the monitor shows.
        runTask(store->_tick());
        clock.advance(600ms);
        runTask(monitor->_sample());
        EXPECT_EQ(controller.requests, second);
        EXPECT_EQ(monitor->upTotal, 100 * second);
        EXPECT_EQ(store->lastDownTotal, 300 * second);
        clock.advance(400ms);
    }
    EXPECT_EQ(monitor->upRate, 100); // the rate is of the list's own interval

    // The store detached: the monitor goes on alone, one request a second.
    runTask(store->detach());
    runTask(store->_tick());
    runTask(monitor->_sample());
    EXPECT_EQ(controller.requests, 4);
    // Neither reads: no request however much time passes.
    monitor->active = false;
    for (int i = 0; i < 3; ++i) {
        clock.advance(1s);
        runTask(store->_tick());
        runTask(monitor->_sample());
    }
    EXPECT_EQ(controller.requests, 4);
    EXPECT_EQ(feed->polls(), 4u);
}

TEST_F(SharedPollTest, AListTheMonitorOffersWhileTheStoreWaitsForTheSamePollCountsOnce) {
    attach(*store);
    store->ingest(snapshot(1000, 1000), clock.now()); // the baseline
    // A connection opened and closed between two lists: only the log saw it.
    store->noteRouted({QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), 40001,
                       QStringLiteral("late.example"), 443, QString(), viaNode},
                      clock.now());
    clock.advance(1s);
    controller.body = totals(1000, 1400);
    controller.hold = true;
    auto sample = monitor->_sample(); // the monitor asks first, the store joins its poll
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 1; }));
    auto tick = store->_tick();
    controller.release();
    runTask(std::move(sample));
    runTask(std::move(tick));
    EXPECT_EQ(controller.requests, 1);
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("late.example"))->down, 400);

    // The next list shows the connection with all it moved: the 400 given above are part of it.
    clock.advance(1s);
    ConnectionInfo late = connection(QStringLiteral("1"), QStringLiteral("late.example"), 0, 1000, viaNode,
                                     iso(clock.now().addMSecs(-1500)));
    late.source = QStringLiteral("127.0.0.1:40001");
    store->ingest(snapshot(1000, 2000, {late}), clock.now());
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("late.example"))->down, 1000);
    EXPECT_EQ(store->current->down, 1000);
}

} // namespace
