// Folders and files of the data directory are their owner's alone (0700 and 0600), whether they
// are new or were left readable by an earlier version.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "file_modes.h"
#include "platform/atomic_file.h"
#include "platform/private_files.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

namespace {

// Only the leaf "data" is checked for 0700, although makePrivateDirectory must also create the
// missing parents a and b.
TEST(PrivateFiles, FoldersAreCreatedOrTightenedToTheOwner) {
    TempDataDir dir;
    const QString fresh = dir.filePath(QStringLiteral("a/b/data"));
    EXPECT_TRUE(makePrivateDirectory(fresh));
    EXPECT_EQ(modeOf(fresh), 0700);

    const QString existing = dir.filePath(QStringLiteral("existing"));
    ASSERT_TRUE(QDir().mkdir(existing));
    // The folder is widened to 0755 on purpose, so that makePrivateDirectory has to tighten an
    // existing folder rather than only create one.
    chmodTo(existing, 0755);
    dir.write(QStringLiteral("existing/settings.json"), "{}");
    EXPECT_TRUE(makePrivateDirectory(existing));
    EXPECT_EQ(modeOf(existing), 0700);
    EXPECT_EQ(dir.read(QStringLiteral("existing/settings.json")), QByteArray("{}")); // content untouched

    dir.write(QStringLiteral("plain-file"), "x");
    // A path that already holds a regular file is refused instead of being replaced. An empty path
    // is refused as well.
    EXPECT_FALSE(makePrivateDirectory(dir.filePath(QStringLiteral("plain-file"))));
    EXPECT_FALSE(makePrivateDirectory(QString()));
}

TEST(PrivateFiles, AtomicWritesLeaveOwnerOnlyFiles) {
    TempDataDir dir;
    const QString fresh = dir.filePath(QStringLiteral("controller.key"));
    // A new file written atomically ends up readable and writable by its owner only.
    ASSERT_TRUE(writeFileAtomically(fresh, "secret"));
    EXPECT_EQ(modeOf(fresh), 0600);

    // A file an earlier version left readable by everyone is tightened when it is rewritten.
    const QString old = dir.filePath(QStringLiteral("runtime.yaml"));
    dir.write(QStringLiteral("runtime.yaml"), "old");
    // At 0644, the rewrite must tighten the mode as well as replace the content.
    chmodTo(old, 0644);
    ASSERT_TRUE(writeFileAtomically(old, "new"));
    EXPECT_EQ(modeOf(old), 0600);
    EXPECT_EQ(dir.read(QStringLiteral("runtime.yaml")), QByteArray("new"));
}

TEST(PrivateFiles, AppendedFilesAreOwnerOnly) {
    TempDataDir dir;
    // The same checks run for a file that is new and for one that already holds a line with an
    // open mode; SCOPED_TRACE tells the two runs apart.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        const QString path = dir.filePath(existed ? QStringLiteral("old.log") : QStringLiteral("new.log"));
        if (existed) {
            dir.write(QStringLiteral("old.log"), "earlier\n");
            chmodTo(path, 0644);
        }
        QFile file(path);
        // Opening for append keeps what the file held ("earlier\n" stays in front) and still
        // leaves mode 0600.
        ASSERT_TRUE(openPrivateForAppend(file));
        file.write("line\n");
        file.close();
        EXPECT_EQ(modeOf(path), 0600);
        // dir.read takes a name relative to the temporary directory, so only the file name of path
        // is passed.
        EXPECT_EQ(dir.read(QFileInfo(path).fileName()),
                  existed ? QByteArray("earlier\nline\n") : QByteArray("line\n"));
    }
}

// A link planted under a name the client writes, appends to or deletes: the file it points to
// keeps its content and its mode, and a folder it points to keeps what it holds.
TEST(PrivateFiles, PlantedLinksAreNeverFollowed) {
    TempDataDir dir;
    dir.write(QStringLiteral("victim"), "precious");
    const QString victim = dir.filePath(QStringLiteral("victim"));
    chmodTo(victim, 0644);
    // After each step below, the file the links point to must still hold "precious" with mode
    // 0644.
    const auto untouched = [&] {
        EXPECT_EQ(dir.read(QStringLiteral("victim")), QByteArray("precious"));
        EXPECT_EQ(modeOf(victim), 0644);
    };
    {
        SCOPED_TRACE("an atomic write over a link");
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        ASSERT_TRUE(QFile::link(victim, path));
        // The link itself is replaced by a regular file holding the new content. The target keeps
        // its content and its mode.
        ASSERT_TRUE(writeFileAtomically(path, "new"));
        untouched();
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(dir.read(QStringLiteral("settings.json")), QByteArray("new"));
        EXPECT_EQ(modeOf(path), 0600);
    }
    {
        SCOPED_TRACE("an atomic copy over a link");
        const QString path = dir.filePath(QStringLiteral("geoip.dat"));
        dir.write(QStringLiteral("source"), "geo");
        ASSERT_TRUE(QFile::link(victim, path));
        ASSERT_TRUE(copyFileAtomically(dir.filePath(QStringLiteral("source")), path));
        untouched();
        EXPECT_EQ(dir.read(QStringLiteral("geoip.dat")), QByteArray("geo"));
        EXPECT_EQ(modeOf(path), 0600);
        // A copy from a missing source fails and leaves the last good copy ("geo") in place.
        EXPECT_FALSE(copyFileAtomically(dir.filePath(QStringLiteral("no-such-source")), path));
        EXPECT_EQ(dir.read(QStringLiteral("geoip.dat")), QByteArray("geo"));
    }
    {
        SCOPED_TRACE("appending to a link");
        const QString path = dir.filePath(QStringLiteral("core.log"));
        ASSERT_TRUE(QFile::link(victim, path));
        QFile file(path);
        // Appending through a link is refused outright, not redirected to the target.
        EXPECT_FALSE(openPrivateForAppend(file));
        untouched();
    }
    {
        SCOPED_TRACE("deleting a link, a folder holding links, and clearing a linked folder");
        const QString outside = dir.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
        dir.write(QStringLiteral("outside/inner/keep"), "x");
        const QString linked = dir.filePath(QStringLiteral("linked"));
        ASSERT_TRUE(QFile::link(outside, linked));
        // Removing a link to a folder removes only the link; the folder's contents stay.
        EXPECT_TRUE(removeWithoutFollowing(linked));
        EXPECT_FALSE(QFileInfo(linked).isSymLink());
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/inner/keep")));

        const QString tree = dir.filePath(QStringLiteral("tree"));
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b")));
        dir.write(QStringLiteral("tree/a/b/file"), "x");
        ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/a/to-folder")));
        ASSERT_TRUE(QFile::link(victim, tree + QStringLiteral("/a/b/to-file")));
        // Removing a tree that holds links to a folder and to a file deletes the links, not what
        // they point to.
        EXPECT_TRUE(removeWithoutFollowing(tree));
        EXPECT_FALSE(QFileInfo::exists(tree));
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/inner/keep")));
        untouched();
        // A path that does not exist counts as already removed.
        EXPECT_TRUE(removeWithoutFollowing(dir.filePath(QStringLiteral("never-there"))));

        ASSERT_TRUE(QFile::link(outside, linked));
        // Once the link to a folder is cleared, it no longer exists as a link, and the folder it
        // pointed to keeps its contents.
        clearFolderWithoutFollowing(linked);
        EXPECT_FALSE(QFileInfo(linked).isSymLink());
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/inner/keep")));
    }
}

// The application's own data directory (under the test-mode folders here) is private, also when
// it already existed open to everyone.
TEST(PrivateFiles, TheApplicationDataDirectoryIsPrivate) {
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(QDir().mkpath(expected));
    // The directory is opened to 0755 first, so locateDataDir must tighten a directory that
    // already exists.
    chmodTo(expected, 0755);
    const QString located = AppControllerDeps::production().locateDataDir();
    // cleanPath lets paths that differ only in form, such as a trailing slash, compare equal.
    EXPECT_EQ(QDir::cleanPath(located), QDir::cleanPath(expected));
    EXPECT_EQ(modeOf(expected), 0700);
}

} // namespace
