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

// Makes the existing file at `path` readable and writable by its owner alone.
bool restrictToOwner(const QString& path);

// Opens `file` for appending; a new file is created for its owner alone, an existing one is
// tightened to that.
bool openPrivateForAppend(QFile& file);
