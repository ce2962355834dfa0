#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The level of a log line; a line that names none counts as info.
enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3 };

// One line of the log as it is shown: scrubbed, at most `LogTail::Limits::lineChars` long.
struct LogLine {
    QString text;
    LogLevel level = LogLevel::info;
    bool note = false; // a line the client wrote itself ("# " + time + text), not the core
};

// Which lines are shown: those of one source, at or above a level, holding a text.
struct LogFilter {
    bool notes = false; // the client's own lines, else the core's
    LogLevel minLevel = LogLevel::debug;
    QString text; // case-insensitive; empty = any

    bool accepts(const LogLine& line) const;
};

// Follows the end of a log file that another part of the program (or another process) appends to,
// rotates ("<path>.1") or replaces: reads only its tail and then what is added, keeps a bounded
// number of lines, and survives the file being truncated, replaced or deleted by starting again
// from its new tail. Every line passes through the same scrubbing as the diagnostics report. The
// file is opened only for the moment of each read, so nothing is held open between polls and a
// writer on Windows can still rename it.
class LogTail {
public:
    struct Limits {
        qint64 bytes = 256 * 1024;  // read at most this much of the files' end at a (re)start
        qsizetype lines = 5000;     // keep at most this many lines, the newest
        qsizetype lineChars = 2000; // a longer line is cut to this many characters and "…"
    };

    // What a poll changed: `reset` = the lines were read again from the tail (compare nothing);
    // otherwise `dropped` lines left the front and `added` lines came at the end.
    struct Change {
        bool reset = false;
        qsizetype dropped = 0;
        qsizetype added = 0;
        bool any() const { return reset || dropped > 0 || added > 0; }
    };

    explicit LogTail(QString path);
    LogTail(QString path, Limits limits);

    // Reads what is new since the last poll (the first one reads the tail). Never fails: a missing
    // or unreadable file reads as no lines.
    Change poll();

    const QList<LogLine>& lines() const { return _lines; }
    // A number per line read, counting on across polls: lines()[i] has serial firstSerial() + i.
    qint64 firstSerial() const { return _firstSerial; }
    const QString& path() const { return _path; }
    const Limits& limits() const { return _limits; }

    // The level a shown (scrubbed, short-form) line names: the third field of "date time level
    // message"; info when there is none.
    static LogLevel levelOf(const QString& shown);
    // A raw line of the file as it is shown; none for a blank line.
    static std::optional<LogLine> parse(const QByteArray& raw, qsizetype maxChars);

private:
    // Reads the tail again: the end of the rotated file, then the current one.
    void _restart();
    // Splits `bytes` at line ends, keeping a partial last line for later; `dropFirst` skips the
    // first (partial) line.
    void _take(const QByteArray& bytes, bool dropFirst, QList<QByteArray>& into);
    // Parses the raw lines that will be kept, appends them and drops the oldest beyond the bound.
    void _append(QList<QByteArray>&& raw, Change& change);

    QString _path;
    Limits _limits;
    QList<LogLine> _lines;
    qint64 _firstSerial = 0;
    bool _started = false;
    qint64 _offset = 0;       // how far the current file has been read
    QByteArray _seen;         // its last bytes up to _offset: a different file has other bytes there
    QByteArray _pending;      // a last line still waiting for its line end (bounded)
    bool _pendingCut = false; // the pending line grew past the bound: the rest is dropped
};
