#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#ifdef Q_OS_WIN
#include <QSaveFile>

#include "platform/private_files.h"
#else
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#endif

namespace {

using Fill = std::function<bool(QFileDevice& file, QString* error)>;

bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

#ifdef Q_OS_WIN

bool writeVia(const QString& path, const Fill& fill, QString* error) {
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is exactly the torn file we avoid.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, file.errorString());
    // write() only fills Qt's buffer; the disk's answer (a full disk, say) comes with the flush, and
    // commit() would rename a short temporary file over the old one if that answer were not heard.
    if (!fill(file, error) || !file.flush()) {
        if (error && error->isEmpty())
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return fail(error, file.errorString());
    return true;
}

#else

bool writeVia(const QString& path, const Fill& fill, QString* error) {
    const QFileInfo target(path);
    // QTemporaryFile creates its file with O_EXCL and mode 0600: a name planted beforehand (a file
    // or a link) makes it pick another name, so nothing but a new file of ours is ever written.
    QTemporaryFile file(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".tmp-XXXXXX")));
    file.setAutoRemove(false); // removed below by its name only while it is still ours
    if (!file.open())
        return fail(error, file.errorString());
    const QString temporary = file.fileName();
    const auto discard = [&] {
        file.close();
        QFile::remove(temporary);
        return false;
    };
    // write() only fills Qt's buffer; the disk's answer (a full disk, say) comes with the flush and
    // the sync, and a short temporary file must never be renamed over the old one.
    if (!fill(file, error) || !file.flush()) {
        if (error && error->isEmpty())
            *error = file.errorString();
        return discard();
    }
    if (::fsync(file.handle()) != 0) {
        fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        return discard();
    }
    file.close();
    // rename() replaces whatever has the target's name, a link included, and never writes through it.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temporary);
        return false;
    }
    return true;
}

#endif

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
    return writeVia(
        path,
        [&data](QFileDevice& file, QString*) {
#ifdef Q_OS_WIN
            // A new temporary file takes the old file's access list: keep it the owner's.
            if (!file.setPermissions(privateFilePermissions))
                return false;
#endif
            return file.write(data) == data.size();
        },
        error);
}

bool copyFileAtomically(const QString& source, const QString& path, QString* error) {
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly))
        return fail(error, from.errorString());
    return writeVia(
        path,
        [&from](QFileDevice& file, QString* error) {
            constexpr qint64 piece = 256 * 1024;
            while (!from.atEnd()) {
                const QByteArray bytes = from.read(piece);
                if (bytes.isEmpty() && from.error() != QFileDevice::NoError)
                    return fail(error, from.errorString());
                if (file.write(bytes) != bytes.size())
                    return false;
            }
            return true;
        },
        error);
}
