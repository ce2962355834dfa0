#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool makePrivateDirectory(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            return false;
#ifdef Q_OS_WIN
        // Created with the inherited access list of the user's profile folder.
        if (!QDir().mkdir(path) && !QFileInfo(path).isDir())
            return false;
#else
        // Created private, never briefly open to others (and a folder made meanwhile is accepted).
        if (!QDir().mkdir(path, privateDirectoryPermissions) && !QFileInfo(path).isDir())
            return false;
#endif
    }
    if (!QFileInfo(path).isDir())
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    return QFile::setPermissions(path, privateDirectoryPermissions);
#endif
}

bool openPrivateForAppend(QFile& file) {
#ifdef Q_OS_WIN
    // Qt would emulate the permissions with an access list of its own; the folder's is kept instead.
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#else
    // O_NOFOLLOW: a link planted in the file's place must neither receive our lines nor have its
    // target's mode changed.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode above applies to a new file only; this is the file just opened, never a link.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fchmod(fd, 0600) != 0 ||
        !file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#endif
}

bool isPrivateDirectory(const QString& path) {
    if (path.isEmpty())
        return false;
#ifdef Q_OS_WIN
    return QFileInfo(path).isDir();
#else
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
#endif
}

#ifndef Q_OS_WIN
namespace {
int removeEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    // Depth first and physical: a folder is reached after its content, a link is a link.
    return kind == FTW_DP || kind == FTW_DNR ? ::rmdir(path) : ::unlink(path);
}
} // namespace
#endif

bool removeWithoutFollowing(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
#ifdef Q_OS_WIN
    if (info.isDir() && !info.isSymLink() && !info.isJunction())
        return QDir(path).removeRecursively();
    return QFile::remove(path) || QDir().rmdir(path);
#else
    if (info.isSymLink() || !info.isDir())
        return ::unlink(QFile::encodeName(path).constData()) == 0;
    return ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
#endif
}

void clearFolderWithoutFollowing(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!info.isDir())
        return;
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        removeWithoutFollowing(QDir(path).filePath(name));
}
