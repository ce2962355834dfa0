#include "diag/log_tail.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "diag/log_scrub.h"

namespace {

// How many of the last bytes read are kept to recognise the same file at the next poll.
constexpr qsizetype kSeenBytes = 64;
// A word cut off at the end of an overlong line up to this long is dropped with the cut.
constexpr qsizetype kShortWordBytes = 64;

// A UTF-8 character takes at most four bytes, so a raw line cut at this many bytes still decodes
// to more than `chars` characters and is marked as cut.
qsizetype maxLineBytes(qsizetype chars) {
    return chars * 4 + 4;
}

// Reads `length` bytes at `from`, or none when the file cannot be read there.
QByteArray readAt(QFile& file, qint64 from, qint64 length) {
    if (length <= 0 || !file.seek(from))
        return {};
    return file.read(length);
}

} // namespace

bool LogFilter::accepts(const LogLine& line) const {
    if (line.note != notes || static_cast<int>(line.level) < static_cast<int>(minLevel))
        return false;
    return text.isEmpty() || line.text.contains(text, Qt::CaseInsensitive);
}

LogTail::LogTail(QString path)
    : LogTail(std::move(path), Limits{}) {}

LogTail::LogTail(QString path, Limits limits)
    : _path(std::move(path))
    , _limits(limits) {
    _limits.bytes = std::max<qint64>(_limits.bytes, 1);
    _limits.lines = std::max<qsizetype>(_limits.lines, 1);
    _limits.lineChars = std::max<qsizetype>(_limits.lineChars, 1);
}

LogLevel LogTail::levelOf(const QString& shown) {
    static const QRegularExpression level(
        QStringLiteral(R"re(^\S+ \S+ (debug|trace|info|warning|warn|error|fatal|panic)(?: |$))re"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = level.match(shown);
    if (!m.hasMatch())
        return LogLevel::info;
    const QString name = m.captured(1).toLower();
    if (name == QStringLiteral("debug") || name == QStringLiteral("trace"))
        return LogLevel::debug;
    if (name.startsWith(QStringLiteral("warn")))
        return LogLevel::warning;
    if (name == QStringLiteral("info"))
        return LogLevel::info;
    return LogLevel::error;
}

std::optional<LogLine> LogTail::parse(const QByteArray& raw, qsizetype maxChars) {
    QByteArray bytes = raw;
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    const qsizetype bound = maxLineBytes(maxChars);
    if (bytes.size() > bound) {
        // The end of an overlong line is cut off. A short word split by that cut (a secret, an
        // address) would no longer look like one to the scrubber, so it goes as well; a long one
        // still matches the scrubber's patterns (a long hex run, a URL) and stays.
        bytes.truncate(bound);
        const qsizetype blank = std::max(bytes.lastIndexOf(' '), bytes.lastIndexOf('\t'));
        if (blank > 0 && bytes.size() - blank - 1 <= kShortWordBytes)
            bytes.truncate(blank);
    }
    // Invalid UTF-8 decodes to replacement characters.
    const std::optional<QString> shown = LogScrub::line(QString::fromUtf8(bytes));
    if (!shown)
        return std::nullopt;
    LogLine line;
    line.text = *shown;
    if (line.text.size() > maxChars) {
        line.text.truncate(maxChars);
        if (!line.text.isEmpty() && line.text.back().isHighSurrogate())
            line.text.chop(1);
        line.text += QChar(0x2026);
    }
    line.note = line.text.startsWith(QLatin1Char('#'));
    line.level = line.note ? LogLevel::info : levelOf(line.text);
    return line;
}

LogTail::Change LogTail::poll() {
    Change change;
    if (!_started) {
        _started = true;
        _restart();
        change.reset = true;
        return change;
    }
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Gone (or unreadable) after it was read: start again from what is left.
        if (_offset > 0 || !_pending.isEmpty()) {
            _restart();
            change.reset = true;
        }
        return change;
    }
    const qint64 size = file.size();
    const bool truncated = size < _offset;
    const bool replaced =
        !truncated && !_seen.isEmpty() && readAt(file, _offset - _seen.size(), _seen.size()) != _seen;
    // More was added than a restart would read: only its tail matters.
    const bool tooMuch = size - _offset > _limits.bytes;
    if (truncated || replaced || tooMuch) {
        file.close();
        _restart();
        change.reset = true;
        return change;
    }
    if (size == _offset)
        return change;
    const QByteArray bytes = readAt(file, _offset, size - _offset);
    file.close();
    if (bytes.isEmpty())
        return change;
    _offset += bytes.size();
    _seen = (_seen + bytes).right(kSeenBytes);
    QList<QByteArray> raw;
    _take(bytes, false, raw);
    _append(std::move(raw), change);
    return change;
}

void LogTail::_restart() {
    _firstSerial += _lines.size();
    _lines.clear();
    _pending.clear();
    _pendingCut = false;
    _offset = 0;
    _seen.clear();

    QList<QByteArray> raw;
    QByteArray current;
    qint64 currentSize = 0;
    qint64 currentFrom = 0;
    {
        QFile file(_path);
        if (file.open(QIODevice::ReadOnly)) {
            currentSize = file.size();
            currentFrom = std::max<qint64>(0, currentSize - _limits.bytes);
            current = readAt(file, currentFrom, currentSize - currentFrom);
            currentSize = currentFrom + current.size();
        }
    }
    // What the current file leaves of the budget comes from the end of the rotated one.
    const qint64 room = _limits.bytes - current.size();
    if (currentFrom == 0 && room > 0) {
        QFile rotated(_path + QStringLiteral(".1"));
        if (rotated.open(QIODevice::ReadOnly)) {
            const qint64 from = std::max<qint64>(0, rotated.size() - room);
            _take(readAt(rotated, from, rotated.size() - from), from > 0, raw);
            // The rotated file is finished: a last line without its line end is still a line.
            if (!_pending.isEmpty())
                raw.append(_pending);
            _pending.clear();
            _pendingCut = false;
        }
    }
    _take(current, currentFrom > 0, raw);
    _offset = currentSize;
    _seen = current.right(kSeenBytes);
    Change ignored;
    _append(std::move(raw), ignored);
}

void LogTail::_take(const QByteArray& bytes, bool dropFirst, QList<QByteArray>& into) {
    const qsizetype bound = maxLineBytes(_limits.lineChars) + 1;
    qsizetype start = 0;
    if (dropFirst) {
        // Reading began inside a line: that line is not shown.
        const qsizetype newline = bytes.indexOf('\n');
        start = newline < 0 ? bytes.size() : newline + 1;
    }
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline < 0 ? bytes.size() : newline;
        if (!_pendingCut) {
            // Only the start of an overlong line is kept; parse() cuts it to its bound.
            const qsizetype room = bound - _pending.size();
            const qsizetype length = end - start;
            _pending.append(bytes.constData() + start, std::min(room, length));
            _pendingCut = length > room;
        }
        if (newline < 0)
            break;
        into.append(_pending);
        _pending.clear();
        _pendingCut = false;
        start = newline + 1;
    }
}

void LogTail::_append(QList<QByteArray>&& raw, Change& change) {
    // Only the lines that will be kept are decoded and scrubbed.
    const qsizetype first = std::max<qsizetype>(0, raw.size() - _limits.lines);
    const qsizetype before = _lines.size();
    for (qsizetype i = first; i < raw.size(); ++i)
        if (std::optional<LogLine> line = parse(raw.at(i), _limits.lineChars))
            _lines.append(std::move(*line));
    change.added = _lines.size() - before;
    const qsizetype over = _lines.size() - _limits.lines;
    if (over > 0) {
        _lines.remove(0, over);
        _firstSerial += over;
        change.dropped = std::min(over, before);
        change.added -= over - change.dropped;
    }
}
