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
    body.replace(u'%', QStringLiteral("%%"));
    const bool needsQuotes =
        alwaysQuote || argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    if (!needsQuotes)
        return body;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : body) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != u'\n' && c != u'\t' && c != u'\r';
    });
}

} // namespace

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

QString XdgAutoStart::execValue(const QStringList& command) {
    QStringList quoted;
    // The program is always quoted: its path is whatever folder the client was installed in.
    for (qsizetype i = 0; i < command.size(); ++i)
        quoted << quoteArgument(command[i], i == 0);
    return escapeString(quoted.join(u' '));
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
            if (c == u'\\' && i + 1 < line.size()) {
                const QChar next = line.at(i + 1);
                if (next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
                    current += next;
                    ++i;
                    continue;
                }
            }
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
    return text.toUtf8();
}

std::optional<XdgAutoStart::Entry> XdgAutoStart::_read() const {
    const QFileInfo info(entryPath());
    if (!info.exists() || info.isDir())
        return std::nullopt;
    Entry entry;
    QFile file(info.filePath());
    if (!info.isFile() || info.size() > maxEntrySize || !file.open(QIODevice::ReadOnly))
        return entry;
    const QString text = QString::fromUtf8(file.read(maxEntrySize));
    bool inMainGroup = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!entry.values.contains(key))
            entry.values.insert(key, line.mid(equals + 1).trimmed());
    }
    return entry;
}

bool XdgAutoStart::_write() const {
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

QCoro::Task<void> XdgAutoStart::ensureCurrent() {
    const bool enabled = co_await isEnabled();
    if (!enabled)
        co_return;
    const std::optional<Entry> entry = _read();
    const QStringList expected{_executable, QString::fromLatin1(autostartArgument)};
    const auto command = parseExec(entry ? entry->values.value(QStringLiteral("Exec")) : QString());
    const bool current = entry &&
                         entry->values.value(QStringLiteral("Type")) == QStringLiteral("Application") &&
                         command == expected;
    if (!current && !_executable.isEmpty() && !hasControlCharacter(_executable))
        _write(); // a failure is tried again at the next start
}
