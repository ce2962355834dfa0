/*
 * Turns a process's command line into its argument vector, either from a Windows command-line
 * string or from the NUL-separated bytes of /proc, and tests such a vector against the core's
 * program and data directory. splitWindows and splitProc produce the list that isCore then checks.
 * isCore looks only at the first three arguments, so whatever follows "-d <dir>" plays no part in
 * the match.
 */
#include "core/core_command_line.h"

#include <QDir>

namespace CoreCommandLine {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// One path in a form that two spellings of the same path share.
QString comparable(const QString& path) {
    // For example "C:\data\.\x\" and "C:/data/x" both become "C:/data/x", so two spellings of one
    // directory compare equal.
    QString unified = path;
    unified.replace(u'\\', u'/');
    return QDir::cleanPath(unified);
}

} // namespace

// The text is trimmed first, and an empty line gives an empty list. For example, "C:\Program
// Files\core.exe" -d "C:\a b\data" splits into the program path without its quotes, then -d, then
// the data path with its blank kept.
QStringList splitWindows(const QString& text) {
    const QString line = text.trimmed();
    const qsizetype n = line.size();
    QStringList out;
    qsizetype i = 0;
    if (n == 0)
        return out;

    // The program name: no escapes; a quoted one ends at the next quote.
    QString program;
    // A quoted program name with no closing quote takes the rest of the line.
    if (line.at(0) == u'"') {
        const qsizetype close = line.indexOf(u'"', 1);
        program = line.mid(1, close < 0 ? -1 : close - 1);
        i = close < 0 ? n : close + 1;
    }
    // Text right after the closing quote, up to a blank, still belongs to the program name: "a"b c
    // gives the program ab.
    while (i < n && !isBlank(line.at(i)))
        program += line.at(i++);
    out << program;

    while (true) {
        while (i < n && isBlank(line.at(i)))
            ++i;
        if (i >= n)
            break;
        QString argument;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(line.at(i)))) {
            const QChar c = line.at(i);
            if (c == u'\\') {
                qsizetype slashes = 0;
                while (i < n && line.at(i) == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line.at(i) == u'"') {
                    // 2k backslashes before a quote: k of them, and the quote groups;
                    // 2k+1: k of them and a literal quote.
                    argument += QString(slashes / 2, u'\\');
                    // For example, a\\\"b has three backslashes before the quote, so it yields one
                    // backslash and a literal quote: a\"b.
                    if (slashes % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                } else {
                    argument += QString(slashes, u'\\');
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < n && line.at(i + 1) == u'"') {
                    argument += u'"'; // "" inside quotes is one literal quote
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += c;
                ++i;
            }
        }
        out << argument;
    }
    return out;
}

// The kernel ends every argument with a NUL, including the last one. That trailing NUL is chopped
// so the split does not add an empty final argument, while an empty argument in the middle stays
// ("a\0\0b\0" gives a, "", b).
QStringList splitProc(const QByteArray& cmdline) {
    QStringList out;
    QByteArray raw = cmdline;
    if (raw.endsWith('\0'))
        raw.chop(1);
    if (raw.isEmpty())
        return out;
    for (const QByteArray& argument : raw.split('\0'))
        out << QString::fromLocal8Bit(argument);
    return out;
}

// With fewer than three arguments, or an empty corePath or dataDir, nothing matches. The "-d" flag
// is compared exactly and with case.
bool isCore(const QStringList& arguments, const QString& corePath, const QString& dataDir,
            Qt::CaseSensitivity pathCase) {
    if (arguments.size() < 3 || corePath.isEmpty() || dataDir.isEmpty())
        return false;
    const auto samePath = [pathCase](const QString& a, const QString& b) {
        return comparable(a).compare(comparable(b), pathCase) == 0;
    };
    return samePath(arguments.at(0), corePath) && arguments.at(1) == QStringLiteral("-d") &&
           samePath(arguments.at(2), dataDir);
}

} // namespace CoreCommandLine
