/*
 * Backs TempDataDir with a QTemporaryDir and resolves every name against its path. write creates
 * missing parent folders and throws when it cannot write. read returns an empty array for a file
 * it cannot open, and exists only checks the resolved path.
 */
#include "temp_data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

TempDataDir::TempDataDir()
    : _path(_dir.path()) {
    if (!_dir.isValid())
        throw std::runtime_error("cannot create a temporary directory");
}

QString TempDataDir::filePath(const QString& name) const {
    return QDir(_path).filePath(name);
}

void TempDataDir::write(const QString& name, const QByteArray& content) const {
    const QString path = filePath(name);
    // Lets a name such as "sub/a.json" be written without creating "sub" first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray TempDataDir::read(const QString& name) const {
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool TempDataDir::exists(const QString& name) const {
    return QFileInfo::exists(filePath(name));
}
