/*
 * Keeps an XDG autostart desktop entry in one directory for one executable. Enabling writes a
 * fresh entry atomically and disabling removes the file. The enabled state comes from the [Desktop
 * Entry] keys read back from disk. Exec values are built by quoting each argument and then
 * applying the general string escapes, and parseExec undoes these in reverse order. ensureCurrent
 * rewrites only the Exec line of an entry that starts another program, leaving every other line
 * untouched. All file work is synchronous inside the coroutines.
 */
#include "desktop/xdg_auto_start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/errors.h"

namespace {

// An autostart entry is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 maxEntrySize = 64 * 1024;

// Characters that make an Exec argument need quotes.
bool isReserved(QChar c) {
    // Space, tab, newline, both quotes, backslash and shell metacharacters.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// The general escapes of desktop entry string values.
QString escapeString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString unescapeString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case u's':
            out += u' ';
            break;
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'\\':
            out += u'\\';
            break;
        default: // not an escape of the format: kept as written
            out += c;
            out += next;
        }
    }
    return out;
}

QString quoteArgument(const QString& argument, bool alwaysQuote) {
    QString body = argument;
    // "%" is doubled whether quoted or not, since Exec reads "%" as the start of a field code:
    // "50%" becomes "50%%".
    body.replace(u'%', QStringLiteral("%%"));
    // Decided on the argument itself, and an empty argument is quoted, giving "" so it stays a
    // separate argument.
    const bool needsQuotes =
        alwaysQuote || argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    if (!needsQuotes)
        return body;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : body) {
        // Inside quotes these four characters take a backslash; escapeString later doubles every
        // backslash in the line, so "$" ends up written as \\$.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        // Newline, tab and carriage return are left out because escapeString can write them as
        // escapes.
        return c.category() == QChar::Other_Control && c != u'\n' && c != u'\t' && c != u'\r';
    });
}

} // namespace

// Only the first value of each key is kept, as _read stores it.
struct XdgAutoStart::Entry {
    QMap<QString, QString> values; // keys of the [Desktop Entry] group, as written
};

XdgAutoStart::XdgAutoStart(QString directory, QString executable)
    : _directory(std::move(directory))
    , _executable(std::move(executable)) {}

QString XdgAutoStart::defaultDirectory() {
    // QStandardPaths honours XDG_CONFIG_HOME (and its test mode, so tests never touch the real one).
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutoStart::entryPath() const {
    return QDir(_directory).filePath(QString::fromLatin1(fileName));
}

QString XdgAutoStart::execValue(const QStringList& command, qsizetype program) {
    QStringList quoted;
    // The program is always quoted: its path is whatever folder the client was installed in.
    for (qsizetype i = 0; i < command.size(); ++i)
        quoted << quoteArgument(command[i], i == program);
    // Example: {"/opt/x/app", "-v"} with program 0 gives "/opt/x/app" in quotes followed by -v.
    return escapeString(quoted.join(u' '));
}

qsizetype XdgAutoStart::programIndex(const QStringList& command) {
    // Only a command whose first word names env (such as /usr/bin/env) has options and settings
    // before the program.
    if (command.isEmpty() || QFileInfo(command.first()).fileName() != QStringLiteral("env"))
        return 0;
    qsizetype i = 1;
    while (i < command.size()) {
        const QString& argument = command[i];
        // env's options that take the next argument as their value.
        static const QStringList withValue{QStringLiteral("-u"), QStringLiteral("--unset"),
                                           QStringLiteral("-C"), QStringLiteral("--chdir")};
        // Example: {"env", "-u", "X", "A=1", "/opt/app"}: "-u" skips to 3, "A=1" moves to 4, and
        // "/opt/app" stops the scan at 4.
        if (withValue.contains(argument))
            i += 2;
        else if (argument.startsWith(u'-') || argument.contains(u'='))
            ++i; // another option, or a setting VAR=value
        else
            break;
    }
    // A trailing "-u" can move i past the end; the result equals the size when no program follows.
    return std::min(i, command.size());
}

std::optional<QStringList> XdgAutoStart::parseExec(const QString& value) {
    const QString line = unescapeString(value);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes a backslash escapes only these four characters; any other backslash is
            // kept as written.
            if (c == u'\\' && i + 1 < line.size()) {
                const QChar next = line.at(i + 1);
                if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                    current += next;
                    ++i;
                    continue;
                }
            }
            // A closing quote ends the quoting but not the argument: a"b c"d is the single
            // argument "ab cd".
            if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u' ' || c == u'\t') {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments << current;
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

QByteArray XdgAutoStart::entryText() const {
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Karvi\n"
                                        "Comment=Starts Karvi in the tray at logon\n"
                                        "Exec=") +
                         execValue({_executable, QString::fromLatin1(autostartArgument)}) +
                         QStringLiteral("\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    // Desktop entries are UTF-8.
    return text.toUtf8();
}

std::optional<QString> XdgAutoStart::_readText() const {
    const QFileInfo info(entryPath());
    QFile file(info.filePath());
    // Missing, not a regular file, larger than maxEntrySize or not openable: no text. The read is
    // also capped at that size.
    if (!info.isFile() || info.size() > maxEntrySize || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.read(maxEntrySize));
}

std::optional<XdgAutoStart::Entry> XdgAutoStart::_read() const {
    const QFileInfo info(entryPath());
    // Only a missing path or a folder means no entry; an existing file that cannot be read gives
    // an empty entry, which isEnabled counts as on.
    if (!info.exists() || info.isDir())
        return std::nullopt;
    Entry entry;
    const std::optional<QString> read = _readText();
    if (!read)
        return entry;
    const QString& text = *read;
    bool inMainGroup = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Keys of other groups are ignored, and a later [Desktop Entry] header starts reading
            // again.
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Lines without "=", or with nothing before it, hold no key.
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The first value of a duplicate key wins.
        if (!entry.values.contains(key))
            entry.values.insert(key, line.mid(equals + 1).trimmed());
    }
    return entry;
}

bool XdgAutoStart::_write() const {
    // The autostart folder is created first when missing.
    return QDir().mkpath(_directory) && writeFileAtomically(entryPath(), entryText());
}

QCoro::Task<bool> XdgAutoStart::isEnabled() {
    const std::optional<Entry> entry = _read();
    if (!entry)
        co_return false;
    // Desktops switch an entry off without deleting it; such an entry is not started at logon.
    const bool hidden = entry->values.value(QStringLiteral("Hidden")) == QStringLiteral("true");
    const bool off =
        entry->values.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false");
    co_return !hidden && !off;
}

QCoro::Task<void> XdgAutoStart::setEnabled(bool enabled) {
    if (!enabled) {
        const QFileInfo info(entryPath());
        // isSymLink also catches a dangling link, for which exists() is false; a missing path is
        // not an error.
        if ((info.exists() || info.isSymLink()) && !QFile::remove(info.filePath()))
            throw KarviException(QStringLiteral("cannot remove ") + info.filePath());
        co_return;
    }
    // A desktop entry cannot carry other control characters: such a path cannot be started from one.
    if (_executable.isEmpty() || hasControlCharacter(_executable))
        throw KarviException(QStringLiteral("cannot start this program at logon: its path is not usable"));
    if (!_write())
        throw KarviException(QStringLiteral("cannot write ") + entryPath());
}

bool XdgAutoStart::_isThisProgram(const QString& program) const {
    // A string comparison first; the canonical paths are compared only when it fails, and are
    // empty for a file that does not exist.
    if (QDir::cleanPath(program) == QDir::cleanPath(_executable))
        return true;
    // The same file under another spelling (a link to it, "..", a doubled slash).
    const QString canonical = QFileInfo(program).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(_executable).canonicalFilePath();
}

QCoro::Task<void> XdgAutoStart::ensureCurrent() {
    const bool enabled = co_await isEnabled();
    // Only an entry already switched on is touched.
    if (!enabled || _executable.isEmpty() || hasControlCharacter(_executable))
        co_return;
    const std::optional<QString> text = _readText();
    // An unreadable file gives no lines, and so no group, and is written afresh.
    QStringList lines = text ? text->split(u'\n') : QStringList();
    const auto mainGroup = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.trimmed() == QStringLiteral("[Desktop Entry]");
    });
    if (mainGroup == lines.end()) {
        _write(); // nothing of an entry to keep; a failure is tried again at the next start
        co_return;
    }
    // The Exec line of the main group, if any.
    const qsizetype groupLine = mainGroup - lines.begin();
    qsizetype execLine = -1;
    // The search stops at the next group header, and the first Exec key found is used.
    for (qsizetype i = groupLine + 1; i < lines.size() && execLine < 0; ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(u'['))
            break;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == QStringLiteral("Exec"))
            execLine = i;
    }
    const QStringList ours{_executable, QString::fromLatin1(autostartArgument)};
    QString exec = execValue(ours);
    if (execLine >= 0) {
        const QString& line = lines[execLine];
        // The value is everything after the first "=".
        const auto command = parseExec(line.mid(line.indexOf(u'=') + 1).trimmed());
        if (command) {
            const qsizetype program = programIndex(*command);
            // What the user added around the program (an env prefix, arguments) is theirs to keep;
            // only an entry that starts another program is repaired.
            if (program < command->size() && _isThisProgram(command->at(program)))
                co_return;
            QStringList repaired = *command;
            // Only the program is swapped, keeping the user's arguments; a command with no program
            // left, such as env with settings only, gets ours appended.
            if (program < repaired.size())
                repaired[program] = _executable;
            else
                repaired << ours;
            // The program index is passed so the replaced program, or the appended one at that
            // same index, is quoted.
            exec = execValue(repaired, program);
        }
        lines[execLine] = QStringLiteral("Exec=") + exec;
    } else {
        // A main group without an Exec key gets one right after its header.
        lines.insert(groupLine + 1, QStringLiteral("Exec=") + exec);
    }
    // Every other line stays as the user left it. A failure is tried again at the next start.
    writeFileAtomically(entryPath(), lines.join(u'\n').toUtf8());
}
