#pragma once

#include <QFileDevice>
#include <QString>

class QFile;

// The data directory holds the controller secret, node passwords and the subscription: on a
// machine shared with other users, its folders and files are readable by their owner alone
// (folders 0700, files 0600). On Windows the per-user application-data folder already keeps other
// users out; these calls change nothing there that matters.
inline constexpr QFileDevice::Permissions privateFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions privateDirectoryPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder `path` (and missing parents) for its owner alone; an existing folder is
// tightened to that. False when it cannot be created or is not a folder.
bool makePrivateDirectory(const QString& path);

// Opens `file` for appending; a new file is created for its owner alone, an existing one is
// tightened to that. A link in the file's place is refused, never followed.
bool openPrivateForAppend(QFile& file);

// True when `path` is a folder (not a link to one) that belongs to this user and that no one else
// may enter: a safe place for locks and sockets. On Windows, any existing folder.
bool isPrivateDirectory(const QString& path);

// Deletes the file, link or folder at `path`, a folder with all its content. A link is removed
// itself, never what it points to, wherever it is in the tree. True when nothing is left.
bool removeWithoutFollowing(const QString& path);

// Deletes everything inside the folder `path`, the same way. A link in the folder's place is
// removed itself (what it points to is not ours to empty).
void clearFolderWithoutFollowing(const QString& path);
