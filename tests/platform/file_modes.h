#pragma once

// Reading and setting the POSIX permission bits of a path, for the tests of private files.
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The permission bits of a path, or -1 when it does not exist.
inline int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

inline void chmodTo(const QString& path, int mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}
