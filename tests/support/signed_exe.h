#pragma once

#include <QString>
#include <QTemporaryDir>
#include <initializer_list>

namespace test_support {

// A test CA, a code-signing certificate it issued ("Karvi Test Publisher"), a small PE built with
// MinGW, a copy signed with osslsigncode and a tampered signed copy, all in a temporary folder.
// `padding` bytes of initialised data make the executable as large as a test needs.
class SignedExe {
public:
    explicit SignedExe(qint64 padding = 0);

    // The tool that is missing here (openssl, osslsigncode, the MinGW compiler), else "".
    const QString& missing() const { return _missing; }
    // What went wrong while making the files, else "".
    const QString& error() const { return _error; }
    bool ok() const { return _missing.isEmpty() && _error.isEmpty(); }

    // plain.exe, signed.exe, tampered.exe, ca.pem, leaf.pem, ...
    QString path(const QString& name) const { return _dir.filePath(name); }

    static QString signerName() { return QStringLiteral("Karvi Test Publisher"); }

private:
    bool run(const char* program, std::initializer_list<const char*> arguments);
    bool write(const QString& name, const QByteArray& text);

    QTemporaryDir _dir;
    QString _missing;
    QString _error;
};

} // namespace test_support
