#include <QtGlobal>
// Linux only: the self-pipe for POSIX signals.
#ifdef Q_OS_LINUX

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/quit_signals.h"
#include "run_task.h"

using test_support::waitUntil;

namespace {

TEST(QuitSignals, TerminationSignalsArriveOnTheEventLoop) {
    QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.installed());
    QSignalSpy spy(&quitSignals, &QuitSignals::quitRequested);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        spy.clear();
        ::kill(::getpid(), number);
        // Nothing runs inside the handler itself: the report comes from the event loop.
        EXPECT_EQ(spy.count(), 0);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
        EXPECT_EQ(spy.at(0).at(0).toInt(), number);
    }
}

} // namespace

#endif // Q_OS_LINUX
