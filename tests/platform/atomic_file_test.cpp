#include <QDir>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "temp_data_dir.h"

namespace {

TEST(AtomicFile, ReplacesTheWholeFile) {
    TempDataDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    ASSERT_TRUE(writeFileAtomically(path, "old content that is longer"));
    ASSERT_TRUE(writeFileAtomically(path, "new"));
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), QByteArray("new"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
}

TEST(AtomicFile, FailureLeavesTheOldFileAndSaysWhy) {
    TempDataDir dir;
    QString error;
    // The target's folder does not exist.
    EXPECT_FALSE(writeFileAtomically(dir.filePath(QStringLiteral("missing/settings.json")), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

// A full disk: the save fails and says so, the old file stays whole and no temporary file is left.
// Needs a small file system: a tmpfs in a mount namespace of a child process of its own.
TEST(AtomicFile, AFullDiskLeavesTheOldFileWhole) {
    TempDataDir dir;
    const QByteArray where = QFile::encodeName(dir.path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("karvi-test-full", where.constData(), "tmpfs", 0, "size=16k") != 0)
            _exit(77);
        const QString path = QFile::decodeName(where) + QStringLiteral("/settings.json");
        const QByteArray oldContent = "{\"locale\": \"en\"}";
        if (!writeFileAtomically(path, oldContent))
            _exit(2);
        QFile filler(QFile::decodeName(where) + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            _exit(3);
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        QString error;
        if (writeFileAtomically(path, QByteArray(600, 'n'), &error))
            _exit(4); // reported success on a full disk
        if (error.isEmpty())
            _exit(5);
        QFile now(path);
        if (!now.open(QIODevice::ReadOnly) || now.readAll() != oldContent)
            _exit(6); // the old file was lost
        if (QDir(QFile::decodeName(where)).entryList(QDir::Files).size() != 2)
            _exit(7); // a temporary file was left behind
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    const char* const failures[] = {"",
                                    "",
                                    "first write failed",
                                    "no filler",
                                    "a full disk reported success",
                                    "no reason given",
                                    "the old file was lost",
                                    "a temporary file was left"};
    EXPECT_EQ(WEXITSTATUS(status), 0) << failures[std::min(WEXITSTATUS(status), 7)];
}

// A writer killed at a random moment of a save leaves the old file or the new one, never a mix.
TEST(AtomicFile, AProcessKilledWhileSavingLeavesAWholeFile) {
    TempDataDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray oldContent(4 * 1024 * 1024, 'o');
    const QByteArray newContent(4 * 1024 * 1024, 'n');
    for (int delayUs : {0, 200, 1000, 3000, 8000}) {
        SCOPED_TRACE(delayUs);
        ASSERT_TRUE(writeFileAtomically(path, oldContent));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                writeFileAtomically(path, newContent);
        }
        usleep(delayUs);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const QByteArray now = dir.read(QStringLiteral("settings.json"));
        EXPECT_TRUE(now == oldContent || now == newContent) << "torn file of " << now.size() << " bytes";
    }
}

} // namespace
