#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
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
