#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh, empty data directory for one test, removed afterwards.
class TempDataDir {
public:
    TempDataDir();
    const QString& path() const { return _path; }
    QString filePath(const QString& name) const;
    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;

private:
    QTemporaryDir _dir;
    QString _path;
};
