#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include "platform/signal_wait.h"
#include "run_task.h"

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// Waits for `sender`'s objectNameChanged, noting when the wait came back (and how often).
QCoro::Task<bool> waitForRename(QObject* sender, std::chrono::milliseconds timeout, QStringList* log) {
    const bool ok = co_await SignalWait(sender, &QObject::objectNameChanged, timeout);
    log->append(QStringLiteral("resumed"));
    co_return ok;
}

TEST(SignalWaitTest, TheSignalEndsTheWaitFromTheEventLoopNotInsideTheEmission) {
    QObject sender;
    QStringList log;
    auto task = waitForRename(&sender, 5s, &log);
    sender.setObjectName(QStringLiteral("a"));
    log.append(QStringLiteral("emitted"));
    EXPECT_TRUE(runTask(std::move(task)));
    EXPECT_EQ(log, QStringList({QStringLiteral("emitted"), QStringLiteral("resumed")}));
}

TEST(SignalWaitTest, TimeoutAndADestroyedSenderEndTheWaitWithFalse) {
    QObject sender;
    QStringList log;
    EXPECT_FALSE(runTask(waitForRename(&sender, 50ms, &log)));

    auto doomed = std::make_unique<QObject>();
    auto task = waitForRename(doomed.get(), std::chrono::milliseconds(-1), &log);
    doomed.reset();
    EXPECT_FALSE(runTask(std::move(task), 5s)); // no limit, yet no hang
    EXPECT_EQ(log.size(), 2);
}

TEST(SignalWaitTest, AnEmissionBeforeTheAwaitIsNotMissed) {
    QObject sender;
    auto body = [](QObject* s) -> QCoro::Task<bool> {
        SignalWait wait(s, &QObject::objectNameChanged, 5s);
        s->setObjectName(QStringLiteral("started")); // the work that emits, before co_await
        co_return co_await std::move(wait);
    };
    EXPECT_TRUE(runTask(body(&sender)));
}

TEST(SignalWaitTest, EmissionsAtAndAfterTheTimeoutLeaveNothingBehind) {
    // The sender outlives the wait and keeps emitting: once as the time runs out (same turn of the
    // event loop) and again after the wait is over. The wait ends once; later emissions reach
    // nothing (they used to reach a freed awaitable through a stale queued call).
    QObject sender;
    QStringList log;
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, &sender,
                     [&sender] { sender.setObjectName(sender.objectName() + QLatin1Char('x')); });
    auto task = waitForRename(&sender, 30ms, &log);
    late.start(30ms);
    runTask(std::move(task));
    for (int i = 0; i < 3; ++i)
        sender.setObjectName(QString::number(i));
    waitUntil([] { return false; }, 100ms);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log, QStringList{QStringLiteral("resumed")});
}

} // namespace
