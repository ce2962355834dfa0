/*
 * Tests that only one copy of the client runs per data directory. Each SingleInstance takes a name
 * and a directory; its lock file and socket live there as name.lock and name.sock. claim() takes
 * the lock and starts listening. A later copy fails to claim and sends notifyFirst(), after which
 * the first copy emits showRequested and the sender reports the outcome through notified(bool).
 * handOverOrClaim() combines both: it either hands over to a live first copy or, once that copy is
 * gone, claims in its place. defaultDirectory chooses where the lock and socket go.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "file_modes.h"
#include "platform/single_instance.h"
#include "run_task.h"

using test_support::waitUntil;

namespace {

TEST(SingleInstance, KeyDependsOnTheDataDirectoryOnly) {
    // The key must not change with a trailing slash, so it is presumably taken from a normalised
    // path.
    EXPECT_EQ(SingleInstance::keyFor(QStringLiteral("/home/a/.local/share/Karvi/Karvi")),
              SingleInstance::keyFor(QStringLiteral("/home/a/.local/share/Karvi/Karvi/")));
    EXPECT_NE(SingleInstance::keyFor(QStringLiteral("/home/a/.local/share/Karvi/Karvi")),
              SingleInstance::keyFor(QStringLiteral("/home/b/.local/share/Karvi/Karvi")));
    // Whatever characters the path holds, the key is a fixed prefix followed by exactly 16
    // lowercase hex digits. That keeps it usable as a file name.
    EXPECT_TRUE(SingleInstance::keyFor(QStringLiteral("/x y/\n;rm"))
                    .contains(QRegularExpression(
                        QRegularExpression::anchoredPattern(QStringLiteral("karvi-[0-9a-f]{16}")))));
}

TEST(SingleInstance, SecondCopyAsksTheFirstToShowItself) {
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("k"), dir.path());
    // claim() takes the lock file and starts listening on the socket, so this copy is the one that
    // receives show requests.
    ASSERT_TRUE(first.claim());
    QSignalSpy shows(&first, &SingleInstance::showRequested);

    SingleInstance second(QStringLiteral("k"), dir.path());
    EXPECT_FALSE(second.claim());
    QSignalSpy done(&second, &SingleInstance::notified);
    second.notifyFirst();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    // notified(true) means the first copy took the request. The same request made the first copy
    // emit showRequested once.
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
    // With no copy listening under "k", the attempt ends after the given wait and reports
    // notified(false).
    lone.notifyFirst(500); // nobody listens
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());

    SingleInstance first(QStringLiteral("j"), dir.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy shows(&first, &SingleInstance::showRequested);
    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    ASSERT_TRUE(peer.waitForConnected(2000));
    // Neither an unknown command nor an unterminated 200-byte line may count as a show request.
    peer.write("quit\n");
    peer.write(QByteArray(200, 'x')); // a long line without end
    peer.flush();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(shows.count(), 0);
}

// The lock and the socket live where no other local user can put anything first: the runtime
// directory only when it is this user's alone, else the data directory; never /tmp.
TEST(SingleInstance, LockAndSocketNeverLiveInASharedFolder) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString privateRuntime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkdir(privateRuntime));
    chmodTo(privateRuntime, 0700);
    const QString openRuntime = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(openRuntime));
    chmodTo(openRuntime, 0777);
    const QString linkedRuntime = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(privateRuntime, linkedRuntime));

    // XDG_RUNTIME_DIR is changed for each case, so its earlier value is saved and put back
    // afterwards for the tests that follow.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    struct Case {
        const char* what;
        QString runtime; // empty: unset
        QString expected;
    };
    // Only a real, absolute folder with mode 0700 is accepted as the runtime directory. An open
    // folder, /tmp, a link to a private folder, a relative path and an unset variable all fall
    // back to the data directory.
    const Case cases[] = {
        {"a private runtime directory", privateRuntime, privateRuntime},
        {"a runtime directory open to others", openRuntime, data},
        {"the shared temporary folder", QStringLiteral("/tmp"), data},
        {"a link to a private folder", linkedRuntime, data},
        {"a relative path", QStringLiteral("runtime"), data},
        {"no runtime directory", QString(), data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        EXPECT_EQ(SingleInstance::defaultDirectory(data), c.expected);
    }
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", previous);
    else
        qunsetenv("XDG_RUNTIME_DIR");

    // Another user's lock in a folder open to everyone never keeps the client from starting.
    QLockFile planted(QDir(openRuntime).filePath(QStringLiteral("k.lock")));
    // The planted lock is held by this process, but the lock file stands in a folder open to
    // everyone.
    ASSERT_TRUE(planted.tryLock(0));
    SingleInstance first(QStringLiteral("k"), openRuntime);
    EXPECT_TRUE(first.claim());
    // claim() still succeeds, yet no socket is created in the open folder.
    EXPECT_FALSE(QFileInfo::exists(first.socketPath()));
}

// A later copy never waits for ever: the first copy listens again when its socket file is removed,
// and when it has ended meanwhile, the later copy becomes the first.
TEST(SingleInstance, ALaterCopyHandsOverOrTakesOverWithinSeconds) {
    QTemporaryDir dir;
    {
        SCOPED_TRACE("an unreachable first copy answers from the event loop, never inside the call");
        SingleInstance lone(QStringLiteral("none"), dir.path());
        QSignalSpy done(&lone, &SingleInstance::notified);
        lone.notifyFirst();
        EXPECT_EQ(done.count(), 0); // an exit(0) here would be lost before the event loop runs
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
        EXPECT_FALSE(done.at(0).at(0).toBool());
    }
    {
        SCOPED_TRACE("the first copy's socket file was removed");
        SingleInstance first(QStringLiteral("k"), dir.path());
        ASSERT_TRUE(first.claim());
        QSignalSpy shows(&first, &SingleInstance::showRequested);
        // Removing the socket file leaves the lock held. The second copy therefore cannot claim,
        // and must hand over anyway, to a first copy that has started listening again.
        ASSERT_TRUE(QFile::remove(first.socketPath()));
        SingleInstance second(QStringLiteral("k"), dir.path());
        EXPECT_FALSE(second.claim());
        EXPECT_FALSE(second.handOverOrClaim());
        EXPECT_TRUE(waitUntil([&] { return shows.count() == 1; }));
    }
    {
        SCOPED_TRACE("the first copy ends while the later one tries");
        auto held = std::make_unique<QLockFile>(dir.filePath(QStringLiteral("j.lock")));
        ASSERT_TRUE(held->tryLock(0));
        // The timer that releases the lock can only fire while events are processed, so
        // handOverOrClaim must keep the event loop running while it retries.
        QTimer::singleShot(500, [&held] { held.reset(); });
        SingleInstance second(QStringLiteral("j"), dir.path());
        EXPECT_FALSE(second.claim());
        // True means this copy claimed after the holder went away. It then answers the third
        // copy's hand-over.
        EXPECT_TRUE(second.handOverOrClaim());
        QSignalSpy shows(&second, &SingleInstance::showRequested);
        SingleInstance third(QStringLiteral("j"), dir.path());
        EXPECT_FALSE(third.handOverOrClaim());
        // There is no waitUntil before this check, so the show request was handled before
        // handOverOrClaim returned.
        EXPECT_EQ(shows.count(), 1);
    }
    {
        SCOPED_TRACE("a first copy that never answers: the later one gives up in time");
        QLockFile held(dir.filePath(QStringLiteral("h.lock")));
        // The lock is held but nobody listens, so the first copy never answers.
        ASSERT_TRUE(held.tryLock(0));
        SingleInstance second(QStringLiteral("h"), dir.path());
        QElapsedTimer clock;
        clock.start();
        // Given a 1500ms limit, handOverOrClaim reports false and gives up. The 8 s bound leaves
        // room for slow machines.
        EXPECT_FALSE(second.handOverOrClaim(std::chrono::milliseconds(1500)));
        EXPECT_LT(clock.elapsed(), 8000);
    }
}

} // namespace
