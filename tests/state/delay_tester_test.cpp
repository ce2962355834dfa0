// The delay tester against a loopback peer in place of the core's controller: which readings count,
// and how long the nodes page's progress stays.
#include <gtest/gtest.h>
#include <stdexcept>

#include "../core/sim_helpers.h"
#include "core/clash_api.h"
#include "run_task.h"
#include "state/delay_tester.h"
#include "state/test_core.h"

using namespace std::chrono_literals;
using sim_helpers::CannedServer;
using test_support::runTask;
using test_support::waitUntil;

namespace {

QCoro::Task<std::shared_ptr<ClashApi>> ready(std::shared_ptr<ClashApi> client) {
    co_return client;
}

class DelayTesterTest : public ::testing::Test {
protected:
    DelayTester::Hooks hooks() {
        DelayTester::Hooks h;
        h.clientForTest = [this] { return ready(core); };
        h.clientInUse = [this] { return inUse; };
        h.mainGroup = [] { return QStringLiteral("Proxy"); };
        h.groupMembers = [](const QString&) { return QStringList{QStringLiteral("a"), QStringLiteral("b")}; };
        h.readingsChanged = [] {};
        h.progressChanged = [] {};
        return h;
    }
    static QByteArray delay(int ms) {
        return CannedServer::http(200, "{\"delay\":" + QByteArray::number(ms) + '}');
    }

    // What the peer answers a delay request with (raw HTTP; empty holds the request).
    std::function<QByteArray(const QByteArray& request)> answer;
    CannedServer server{[this](const QByteArray& request) { return answer(request); }};
    std::shared_ptr<ClashApi> core = std::make_shared<ClashApi>(server.address(), QString());
    std::shared_ptr<ClashApi> inUse = core;
    // No core is started here: the test core has no client, so nothing asks for its manager.
    TestCore testCore{[]() -> CoreManager& { throw std::logic_error("no core manager in this test"); }, 1s};
    DelayTester tester{hooks(), testCore, 10ms};
};

// Readings that come back after the core in use changed (a connect or disconnect meanwhile) are
// dropped, for one node as for a run; the one node keeps its earlier reading.
TEST_F(DelayTesterTest, ReadingsThatLandAfterTheCoreChangedAreDropped) {
    answer = [](const QByteArray&) { return delay(42); };
    runTask(tester.testNode(QStringLiteral("a")));
    EXPECT_EQ(tester.delayOf(QStringLiteral("a")), 42);

    answer = [this](const QByteArray&) {
        inUse.reset();
        return delay(7);
    };
    runTask(tester.testNode(QStringLiteral("a")));
    EXPECT_EQ(tester.delayOf(QStringLiteral("a")), 42);

    inUse = core;
    runTask(tester.testAll(QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(tester.readings().isEmpty());
    ASSERT_TRUE(tester.progress().has_value());
    EXPECT_EQ(tester.progress()->done, 0);
    EXPECT_FALSE(tester.progress()->running);
}

// Dropping the readings (sign-out, another account) also drops how far the last run got, but not the
// progress of a run still under way.
TEST_F(DelayTesterTest, ResetEndsTheShownProgressOfAnEndedRunOnly) {
    answer = [](const QByteArray& request) {
        return request.contains("/proxies/slow/") ? QByteArray() : delay(42);
    };
    QCoro::Task<void> run = tester.testAll(QStringList{QStringLiteral("fast"), QStringLiteral("slow")});
    ASSERT_TRUE(waitUntil([&] { return tester.progress() && tester.progress()->done == 1; }));
    EXPECT_EQ(tester.delayOf(QStringLiteral("fast")), 42);

    tester.reset();
    EXPECT_TRUE(tester.readings().isEmpty());
    ASSERT_TRUE(tester.progress().has_value());
    EXPECT_TRUE(tester.progress()->running);
    EXPECT_EQ(tester.progress()->done, 1);

    tester.cancel();
    runTask(std::move(run));
    ASSERT_TRUE(tester.progress().has_value());
    EXPECT_FALSE(tester.progress()->running);
    tester.reset();
    EXPECT_FALSE(tester.progress().has_value());
}

} // namespace
