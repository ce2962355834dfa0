#include "platform/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/private_files.h"

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is exactly the torn file we avoid.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
#ifndef Q_OS_WIN
    // The temporary file starts with the old file's (or the default) permissions and keeps them
    // when it replaces the target: make it the owner's alone before anything is written.
    if (!file.setPermissions(privateFilePermissions)) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
#endif
    // write() only fills Qt's buffer; the disk's answer (a full disk, say) comes with the flush, and
    // commit() would rename a short temporary file over the old one if that answer were not heard.
    if (file.write(data) != data.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
