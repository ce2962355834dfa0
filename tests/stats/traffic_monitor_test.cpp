// The home screen's live traffic figures: when a tick samples, the rates and their histories, the
// reset on disconnect, and a monitor disposed while its fetch is pending.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "fake_controller.h"
#include "run_task.h"
#include "stats/traffic_monitor.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

QByteArray body(qint64 up, qint64 down, int connections) {
    QByteArray list;
    for (int i = 0; i < connections; ++i)
        list += (i ? "," : "") + QByteArray(R"({"id":"c)") + QByteArray::number(i) + R"("})";
    return R"({"uploadTotal":)" + QByteArray::number(up) + R"(,"downloadTotal":)" + QByteArray::number(down) +
           R"(,"connections":[)" + list + "]}";
}

class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() {
        TrafficMonitorSource source;
        source.api = [this] { return hasApi ? api : nullptr; };
        source.connected = [this] { return connected; };
        source.offer = [this](const ConnectionsSnapshot& snapshot) { offered.append(snapshot.uploadTotal); };
        source.inForeground = [this] { return foreground; };
        monitor = std::make_unique<TrafficMonitor>(source, &clock, 1h); // ticks only when the test says
        monitor->start();
    }

    // One sample with the core reporting these totals, `ms` after the previous one.
    void sampleAfter(std::chrono::milliseconds ms, qint64 up, qint64 down, int connections = 0) {
        clock.advance(ms);
        controller.body = body(up, down, connections);
        runTask(monitor->_sample());
    }

    FakeController controller;
    std::shared_ptr<ClashApi> api = std::make_shared<ClashApi>(controller.address(), QString());
    FakeClock clock;
    bool hasApi = true;
    bool connected = true;
    bool foreground = true;
    QList<qint64> offered;
    std::unique_ptr<TrafficMonitor> monitor;
};

TEST_F(MonitorTest, TheFirstSampleSetsTotalsAndLaterOnesRates) {
    QSignalSpy changes(monitor.get(), &TrafficMonitor::changed);
    sampleAfter(0ms, 1000, 5000, 3);
    EXPECT_EQ(monitor->upTotal, 1000);
    EXPECT_EQ(monitor->downTotal, 5000);
    EXPECT_EQ(monitor->connectionCount, 3);
    EXPECT_EQ(monitor->upRate, 0);
    EXPECT_TRUE(monitor->upHistory.isEmpty());
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(offered, QList<qint64>{1000}); // every snapshot goes to the statistics store

    sampleAfter(2000ms, 3001, 5000, 1);
    EXPECT_EQ(monitor->upRate, 1001); // 2001 bytes in 2 s: 1000.5 rounds away from zero
    EXPECT_EQ(monitor->downRate, 0);
    EXPECT_EQ(monitor->upHistory, QList<qint64>{1001});
    EXPECT_EQ(monitor->downHistory, QList<qint64>{0});
    EXPECT_EQ(monitor->connectionCount, 1);

    // The core restarted: the rate is clamped to 0 and the new totals are the baseline.
    sampleAfter(1000ms, 10, 20);
    EXPECT_EQ(monitor->upRate, 0);
    EXPECT_EQ(monitor->upTotal, 10);
    sampleAfter(1000ms, 10 + (1LL << 41), 20);
    EXPECT_EQ(monitor->upRate, TrafficMonitor::maxRate);

    // Two samples less than a millisecond apart: totals and notification, no rate.
    const int before = changes.size();
    sampleAfter(0ms, 50, 60);
    EXPECT_EQ(monitor->upTotal, 50);
    EXPECT_EQ(monitor->upHistory.size(), 3);
    EXPECT_EQ(changes.size(), before + 1);
}

TEST_F(MonitorTest, HistoriesKeepTheLastThirtyRates) {
    sampleAfter(0ms, 0, 0);
    for (int i = 1; i <= 31; ++i)
        sampleAfter(1000ms, i * 100LL * (i + 1) / 2, 0); // rate i × 100 at step i
    ASSERT_EQ(monitor->upHistory.size(), 30);
    EXPECT_EQ(monitor->upHistory.first(), 200);
    EXPECT_EQ(monitor->upHistory.last(), 3100);
    EXPECT_EQ(monitor->downHistory.size(), 30);
}

TEST_F(MonitorTest, ADisconnectResetsOnceAndThenStaysQuiet) {
    sampleAfter(0ms, 100, 100, 2);
    sampleAfter(1000ms, 300, 100, 2);
    ASSERT_EQ(monitor->upRate, 200);
    QSignalSpy changes(monitor.get(), &TrafficMonitor::changed);
    const int requests = controller.requests;

    connected = false;
    runTask(monitor->_sample());
    EXPECT_EQ(monitor->upTotal, 0);
    EXPECT_EQ(monitor->downTotal, 0);
    EXPECT_EQ(monitor->upRate, 0);
    EXPECT_EQ(monitor->connectionCount, 0);
    EXPECT_FALSE(monitor->lastSampleAt);
    EXPECT_TRUE(monitor->upHistory.isEmpty());
    EXPECT_TRUE(monitor->downHistory.isEmpty());
    EXPECT_EQ(changes.size(), 1);
    runTask(monitor->_sample());
    hasApi = false; // the core is gone too
    connected = true;
    runTask(monitor->_sample());
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(controller.requests, requests);

    // The next connection: the first sample only sets the baseline again.
    hasApi = true;
    sampleAfter(1000ms, 5000, 0);
    EXPECT_EQ(monitor->upRate, 0);
    EXPECT_EQ(monitor->upTotal, 5000);
}

TEST_F(MonitorTest, NoFetchInTheBackgroundOffTheHomePageOrWhileOneIsPending) {
    sampleAfter(0ms, 100, 0);
    foreground = false;
    sampleAfter(1000ms, 200, 0);
    foreground = true;
    monitor->active = false;
    sampleAfter(1000ms, 300, 0);
    EXPECT_EQ(controller.requests, 1);
    EXPECT_EQ(monitor->upTotal, 100); // frozen

    // Back on the home page: the rate covers the whole gap.
    monitor->active = true;
    sampleAfter(1000ms, 400, 0);
    EXPECT_EQ(monitor->upRate, 100);

    // A tick while a fetch is pending is dropped, not queued.
    controller.hold = true;
    clock.advance(1s);
    auto pending = monitor->_sample();
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 3; }));
    runTask(monitor->_sample());
    EXPECT_TRUE(monitor->busy);
    controller.release();
    runTask(std::move(pending));
    EXPECT_FALSE(monitor->busy);
    EXPECT_EQ(controller.requests, 3);
}

TEST_F(MonitorTest, AFailedFetchKeepsTheFigures) {
    sampleAfter(0ms, 100, 0, 1);
    QSignalSpy changes(monitor.get(), &TrafficMonitor::changed);
    controller.body = "not json";
    clock.advance(1s);
    runTask(monitor->_sample());
    EXPECT_EQ(monitor->upTotal, 100);
    EXPECT_EQ(monitor->connectionCount, 1);
    EXPECT_FALSE(monitor->busy);
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(MonitorTest, DisposedDuringAFetchTheReplyStillReachesTheStoreButChangesNothing) {
    sampleAfter(0ms, 100, 0);
    bool listenerCalled = false;
    QObject::connect(monitor.get(), &TrafficMonitor::changed, [&] { listenerCalled = true; });
    controller.hold = true;
    clock.advance(1s);
    auto pending = monitor->_sample();
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 2; }));
    monitor->dispose();
    EXPECT_FALSE(monitor->timer);
    controller.body = body(900, 0, 0);
    controller.release();
    runTask(std::move(pending));
    EXPECT_EQ(offered.last(), 900);
    EXPECT_EQ(monitor->upTotal, 100);
    EXPECT_FALSE(monitor->busy);
    EXPECT_FALSE(listenerCalled);

    // Even a monitor destroyed meanwhile hands the reply on.
    monitor->start();
    clock.advance(1s);
    auto orphan = monitor->_sample();
    ASSERT_TRUE(waitUntil([&] { return controller.requests == 3; }));
    monitor.reset();
    controller.body = body(1200, 0, 0);
    controller.release();
    runTask(std::move(orphan));
    EXPECT_EQ(offered.last(), 1200);
}

TEST_F(MonitorTest, TheTimerSamplesOnItsOwn) {
    TrafficMonitorSource source;
    source.api = [this] { return api; };
    source.connected = [] { return true; };
    TrafficMonitor ticking(source, &clock, 5ms);
    ticking.start();
    ticking.start(); // a second start changes nothing
    EXPECT_TRUE(waitUntil([&] { return controller.requests >= 2; }));
    ticking.dispose();
    EXPECT_FALSE(ticking.timer);
}

} // namespace
