/*
 * Builds the signing fixtures in the object's temporary directory. It writes a C source and an
 * OpenSSL config, then runs MinGW, openssl and osslsigncode in a fixed chain, where each step
 * needs the files the one before made. The constructor stops early when a tool is absent and
 * records it in `_missing`. write and run record a failure in `_error` and return false, so the &&
 * chain skips every later step. After signing, tampered.exe is a copy of signed.exe with one byte
 * flipped.
 */
#include "signed_exe.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <initializer_list>

namespace test_support {

SignedExe::SignedExe(qint64 padding) {
    // Each missing tool overwrites the previous one, so when several are absent the last in list
    // order is reported.
    for (const char* tool : {"openssl", "osslsigncode", "x86_64-w64-mingw32-gcc"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            _missing = QString::fromLatin1(tool);
    if (!_missing.isEmpty())
        return;
    // Initialised data, so the bytes are in the file (a zero-filled array would only be reserved).
    QByteArray source = "int WinMainCRTStartup(void) { return 0; }\n";
    // Example: padding 4096 adds `pad[4096] = {1}`, whose nonzero first element makes the array
    // initialised data. Zero or a negative value adds nothing.
    if (padding > 0)
        source += "__attribute__((used)) static const volatile char pad[" + QByteArray::number(padding) +
                  "] = {1};\n";
    // The order matters: ca.key and ca.pem must exist before the leaf request is signed into
    // leaf.pem, and plain.exe must exist before osslsigncode signs it with leaf.pem and leaf.key.
    const bool made =
        write(QStringLiteral("t.c"), source) &&
        write(QStringLiteral("x509.cnf"),
              "[req]\ndistinguished_name=dn\n[dn]\n"
              "[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign\n"
              "[leaf]\nbasicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=codeSigning\n") &&
        run("x86_64-w64-mingw32-gcc",
            {"-nostdlib", "-Wl,--entry=WinMainCRTStartup", "-s", "-o", "plain.exe", "t.c"}) &&
        run("openssl",
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
             "2", "-subj", "/CN=Karvi Test CA", "-config", "x509.cnf", "-extensions", "ca"}) &&
        run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
                        "-subj", "/O=Karvi Test Org/CN=Karvi Test Publisher", "-config", "x509.cnf"}) &&
        run("openssl",
            {"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "leaf.pem", "-days", "2", "-extfile", "x509.cnf", "-extensions", "leaf"}) &&
        run("osslsigncode",
            {"sign", "-certs", "leaf.pem", "-key", "leaf.key", "-in", "plain.exe", "-out", "signed.exe"});
    // A failed step has already filled `_error`, so ok() is false and no tampered copy is
    // attempted.
    if (!made)
        return;
    QFile::copy(path(QStringLiteral("signed.exe")), path(QStringLiteral("tampered.exe")));
    QFile tampered(path(QStringLiteral("tampered.exe")));
    if (!tampered.open(QIODevice::ReadWrite) || !tampered.seek(600)) { // inside the image, past the headers
        _error = QStringLiteral("cannot write tampered.exe");
        return;
    }
    // peek reads without moving the position, so putChar overwrites that same byte. XOR with the
    // nonzero 0x5a always changes it; for example 0x00 becomes 0x5a.
    const char byte = tampered.peek(1).at(0);
    tampered.putChar(char(byte ^ 0x5a));
}

bool SignedExe::write(const QString& name, const QByteArray& text) {
    QFile f(path(name));
    // A short write fails just like a failed open, and the message names the file.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        _error = QStringLiteral("cannot write ") + name;
        return false;
    }
    return true;
}

bool SignedExe::run(const char* program, std::initializer_list<const char*> list) {
    QStringList arguments;
    for (const char* a : list)
        arguments << QString::fromLatin1(a);
    QProcess p;
    p.setWorkingDirectory(_dir.path());
    p.start(QString::fromLatin1(program), arguments);
    // Waits up to 120 s. A timeout, a crash or a nonzero exit each store the tool's name plus its
    // stderr in `_error`.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        _error = QString::fromLatin1(program) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace test_support
