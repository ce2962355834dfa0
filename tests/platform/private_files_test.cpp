// Folders and files of the data directory are their owner's alone (0700 and 0600), whether they
// are new or were left readable by an earlier version.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "file_modes.h"
#include "platform/atomic_file.h"
#include "platform/private_files.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

namespace {

TEST(PrivateFiles, FoldersAreCreatedOrTightenedToTheOwner) {
    TempDataDir dir;
    const QString fresh = dir.filePath(QStringLiteral("a/b/data"));
    EXPECT_TRUE(makePrivateDirectory(fresh));
    EXPECT_EQ(modeOf(fresh), 0700);

    const QString existing = dir.filePath(QStringLiteral("existing"));
    ASSERT_TRUE(QDir().mkdir(existing));
    chmodTo(existing, 0755);
    dir.write(QStringLiteral("existing/settings.json"), "{}");
    EXPECT_TRUE(makePrivateDirectory(existing));
    EXPECT_EQ(modeOf(existing), 0700);
    EXPECT_EQ(dir.read(QStringLiteral("existing/settings.json")), QByteArray("{}")); // content untouched

    dir.write(QStringLiteral("plain-file"), "x");
    EXPECT_FALSE(makePrivateDirectory(dir.filePath(QStringLiteral("plain-file"))));
    EXPECT_FALSE(makePrivateDirectory(QString()));
}

TEST(PrivateFiles, AtomicWritesLeaveOwnerOnlyFiles) {
    TempDataDir dir;
    const QString fresh = dir.filePath(QStringLiteral("controller.key"));
    ASSERT_TRUE(writeFileAtomically(fresh, "secret"));
    EXPECT_EQ(modeOf(fresh), 0600);

    // A file an earlier version left readable by everyone is tightened when it is rewritten.
    const QString old = dir.filePath(QStringLiteral("runtime.yaml"));
    dir.write(QStringLiteral("runtime.yaml"), "old");
    chmodTo(old, 0644);
    ASSERT_TRUE(writeFileAtomically(old, "new"));
    EXPECT_EQ(modeOf(old), 0600);
    EXPECT_EQ(dir.read(QStringLiteral("runtime.yaml")), QByteArray("new"));
}

TEST(PrivateFiles, AppendedFilesAreOwnerOnly) {
    TempDataDir dir;
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        const QString path = dir.filePath(existed ? QStringLiteral("old.log") : QStringLiteral("new.log"));
        if (existed) {
            dir.write(QStringLiteral("old.log"), "earlier\n");
            chmodTo(path, 0644);
        }
        QFile file(path);
        ASSERT_TRUE(openPrivateForAppend(file));
        file.write("line\n");
        file.close();
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(dir.read(QFileInfo(path).fileName()),
                  existed ? QByteArray("earlier\nline\n") : QByteArray("line\n"));
    }
    dir.write(QStringLiteral("copy"), "x");
    chmodTo(dir.filePath(QStringLiteral("copy")), 0664);
    EXPECT_TRUE(restrictToOwner(dir.filePath(QStringLiteral("copy"))));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("copy"))), 0600);
    EXPECT_FALSE(restrictToOwner(dir.filePath(QStringLiteral("missing"))));
}

// The application's own data directory (under the test-mode folders here) is private, also when
// it already existed open to everyone.
TEST(PrivateFiles, TheApplicationDataDirectoryIsPrivate) {
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(QDir().mkpath(expected));
    chmodTo(expected, 0755);
    const QString located = AppControllerDeps::production().locateDataDir();
    EXPECT_EQ(QDir::cleanPath(located), QDir::cleanPath(expected));
    EXPECT_EQ(modeOf(expected), 0700);
}

} // namespace
