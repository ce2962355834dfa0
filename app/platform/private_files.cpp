#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

bool restrictToOwner(const QString& path) {
#ifdef Q_OS_WIN
    return QFileInfo::exists(path);
#else
    return QFile::setPermissions(path, privateFilePermissions);
#endif
}

bool openPrivateForAppend(QFile& file) {
#ifdef Q_OS_WIN
    // Qt would emulate the permissions with an access list of its own; the folder's is kept instead.
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#else
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, privateFilePermissions))
        return false;
    // The permissions above apply to a new file only.
    file.setPermissions(privateFilePermissions);
    return true;
#endif
}
