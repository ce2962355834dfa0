// The core log: scrubbed output lines and marker lines, rotation, the tail for the diagnostics report,
// and the classification of output lines.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/core_manager.h"
#include "diag/log_scrub.h"
#include "platform/clock.h"
#include "platform/private_files.h"

namespace {

// Keeps only the newest `limit` lines, dropping the oldest from the front.
void appendBounded(QStringList& list, const QString& line, qsizetype limit) {
    list.append(line);
    while (list.size() > limit)
        list.removeFirst();
}

} // namespace

QString CoreManager::logFilePath(const QString& dataDir) {
    return QDir(dataDir).filePath(QStringLiteral("logs/core.log"));
}

// Writes "year-MM-dd HH:mm:ss" and then the UTC offset as ±hh:mm. For example, an offset of -19800
// seconds is 330 minutes, which is written as -05:30.
QString CoreManager::_stamp(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QString::number(time.date().year()) + time.toString(QStringLiteral("-MM-dd HH:mm:ss ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// A line that carries a level= field counts only when it is at level error or fatal, so
// "level=warn ..." does not. Any other non-blank line, such as a bare panic message, counts as an
// error.
bool CoreManager::isErrorLine(const QString& line) {
    if (line.trimmed().isEmpty())
        return false;
    if (line.contains(QStringLiteral("level=")))
        return line.contains(QStringLiteral("level=error")) || line.contains(QStringLiteral("level=fatal"));
    return true;
}

// Only the last four non-blank lines are kept, each reduced by LogScrub::message and joined by
// newlines.
QString CoreManager::messagesOf(const QString& text) {
    QStringList messages;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            messages.append(LogScrub::message(line));
    return messages.mid(std::max<qsizetype>(0, messages.size() - 4)).join(QLatin1Char('\n'));
}

// Error lines are preferred; when there are none, the recent lines are used instead. At most the
// last six are reported.
QString CoreManager::_failureDetail() const {
    const QStringList& source = errorLines.isEmpty() ? recentLines : errorLines;
    if (source.isEmpty())
        return QStringLiteral("no core output");
    QStringList detail;
    for (const QString& line : source.mid(std::max<qsizetype>(0, source.size() - 6)))
        detail.append(LogScrub::message(line));
    return detail.join(QLatin1Char('\n'));
}

// Every line goes into recentLines. tunLines takes error or warning lines whose lowercase text
// contains "tun" anywhere. Only a line for which LogScrub::line returns a value reaches the file;
// the in-memory lists keep the raw line.
void CoreManager::_appendLog(const QString& line) {
    appendBounded(recentLines, line, maxRecentLines);
    const bool error = isErrorLine(line);
    if (error)
        appendBounded(errorLines, line, maxErrorLines);
    if ((error || line.contains(QStringLiteral("level=warn"))) &&
        line.toLower().contains(QStringLiteral("tun")))
        appendBounded(tunLines, line, maxTunLines);
    if (const auto scrubbed = LogScrub::line(line))
        _writeLogLine(*scrubbed);
}

// The file is flushed after each line, so readLogTail and anyone reading the file see it at once.
void CoreManager::_writeLogLine(const QString& line) {
    if (!_logSink)
        return;
    // Write errors are ignored: the core keeps running without a complete log.
    _logSink->write(line.toUtf8() + '\n');
    _logSink->flush();
}

void CoreManager::_marker(const QString& text) {
    _writeLogLine(QStringLiteral("# ") + _stamp(_options.clock->now().toLocalTime()) + QLatin1Char(' ') +
                  text);
}

void CoreManager::note(const QString& text) {
    _marker(LogScrub::text(text));
}

// Any earlier log is closed first. If the directory cannot be made or the file cannot be opened,
// _logSink stays empty and later lines are dropped. Rotation keeps a single older generation: a
// file past logRotateBytes replaces core.log.1.
void CoreManager::_openLog(const QString& dataDir, const QString& text) {
    _closeLog();
    const QString path = logFilePath(dataDir);
    if (!makePrivateDirectory(QFileInfo(path).absolutePath()))
        return;
    const QFileInfo current(path);
    if (current.isFile() && current.size() > logRotateBytes) {
        const QString rotated = path + QStringLiteral(".1");
        QFile::remove(rotated);
        QFile::rename(path, rotated);
    }
    auto file = std::make_unique<QFile>(path);
    if (!openPrivateForAppend(*file))
        return;
    _logSink = std::move(file);
    _marker(text);
}

void CoreManager::_closeLog() {
    // The sink is moved out first, so _logSink is already empty while the old file is flushed and
    // closed.
    std::unique_ptr<QFile> old = std::move(_logSink);
    if (old) {
        old->flush();
        old->close();
    }
}

// The rotated file is read before the current one, so lines come oldest first. Each file gives at
// most its last logTailBytes, and a file that cannot be opened or sought is skipped.
QStringList CoreManager::readLogTail(const QString& dataDir) {
    if (_logSink)
        _logSink->flush();
    QStringList lines;
    const QString path = logFilePath(dataDir);
    for (const QString& name : {path + QStringLiteral(".1"), path}) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 size = file.size();
        const qint64 from = std::max<qint64>(0, size - logTailBytes);
        if (!file.seek(from))
            continue;
        QByteArray bytes = file.read(size - from);
        if (from > 0) {
            // Reading began inside a line: drop it so no partial line remains.
            const qsizetype newline = bytes.indexOf('\n');
            bytes = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
        }
        QStringList fileLines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        // Text that ends with a newline leaves an empty last piece after the split, and that piece
        // is removed here.
        if (!fileLines.isEmpty() && fileLines.last().isEmpty())
            fileLines.removeLast();
        // Carriage returns from CRLF line endings are stripped.
        for (QString& line : fileLines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        lines += fileLines;
    }
    return lines;
}
