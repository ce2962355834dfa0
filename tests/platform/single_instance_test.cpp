#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "run_task.h"

using test_support::waitUntil;

namespace {

TEST(SingleInstance, KeyDependsOnTheDataDirectoryOnly) {
    EXPECT_EQ(SingleInstance::keyFor(QStringLiteral("/home/a/.local/share/Karvi/Karvi")),
              SingleInstance::keyFor(QStringLiteral("/home/a/.local/share/Karvi/Karvi/")));
    EXPECT_NE(SingleInstance::keyFor(QStringLiteral("/home/a/.local/share/Karvi/Karvi")),
              SingleInstance::keyFor(QStringLiteral("/home/b/.local/share/Karvi/Karvi")));
    EXPECT_TRUE(SingleInstance::keyFor(QStringLiteral("/x y/\n;rm"))
                    .contains(QRegularExpression(
                        QRegularExpression::anchoredPattern(QStringLiteral("karvi-[0-9a-f]{16}")))));
}

TEST(SingleInstance, SecondCopyAsksTheFirstToShowItself) {
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("k"), dir.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shows(&first, &SingleInstance::showRequested);

    SingleInstance second(QStringLiteral("k"), dir.path());
    EXPECT_FALSE(second.claim());
    QSignalSpy done(&second, &SingleInstance::notified);
    second.notifyFirst();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(shows.count(), 1);

    // A different data directory is a different copy.
    SingleInstance other(QStringLiteral("other"), dir.path());
    EXPECT_TRUE(other.claim());
}

TEST(SingleInstance, FirstCopyGoneLetsTheNextOneClaimAndStaleSocketIsReplaced) {
    QTemporaryDir dir;
    {
        SingleInstance first(QStringLiteral("k"), dir.path());
        ASSERT_TRUE(first.claim());
    }
    // A socket file left behind (a crash) does not stop the next copy from listening.
    QFile stale(dir.filePath(QStringLiteral("k.sock")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance next(QStringLiteral("k"), dir.path());
    ASSERT_TRUE(next.claim());
    QSignalSpy shows(&next, &SingleInstance::showRequested);
    SingleInstance later(QStringLiteral("k"), dir.path());
    ASSERT_FALSE(later.claim());
    later.notifyFirst();
    EXPECT_TRUE(waitUntil([&] { return shows.count() == 1; }));
}

TEST(SingleInstance, UnreachableFirstCopyEndsTheWaitAndOddPeersAreIgnored) {
    QTemporaryDir dir;
    SingleInstance lone(QStringLiteral("k"), dir.path());
    QSignalSpy done(&lone, &SingleInstance::notified);
    lone.notifyFirst(500); // nobody listens
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());

    SingleInstance first(QStringLiteral("j"), dir.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shows(&first, &SingleInstance::showRequested);
    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write("quit\n");
    peer.write(QByteArray(200, 'x')); // a long line without end
    peer.flush();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(shows.count(), 0);
}

} // namespace
