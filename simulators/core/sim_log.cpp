/*
 * Formats log events as single lines on standard output, in `key=value` form with a timestamp,
 * level and message. A module-wide threshold and a single optional subscriber are shared by all
 * callers. `write` first hands every event to the subscriber, then filters by the threshold before
 * printing. `quoted` decides whether the message can appear bare or needs escaping, and
 * `timeStamp` pads millisecond time to nine fractional digits.
 */
#include "sim_log.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cstdio>

namespace SimLog {

namespace {
// Starts at info until `setLevel` changes it.
Level current = Level::info;
std::function<void(Level, const QString&)> subscriber;
} // namespace

const char* levelName(Level level) {
    switch (level) {
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::warning:
        return "warning";
    case Level::error:
        return "error";
    case Level::fatal:
        return "fatal";
    case Level::silent:
        return "silent";
    }
    // Reached only for a value outside the enumerators; such a value is printed as info.
    return "info";
}

namespace {
// Bare when the message holds only these characters, else Go-quoted.
QString quoted(const QString& message) {
    // An empty message never matches, so it is printed as a pair of quotes. "hello world" is
    // quoted because of the space, and a"b becomes "a\"b". Only quote, backslash, newline and tab
    // are escaped; other control characters pass through raw.
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9\\-._/@^+]*$"));
    if (!message.isEmpty() && bare.match(message).hasMatch())
        return message;
    QString out = QStringLiteral("\"");
    for (const QChar c : message) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}
} // namespace

void setSubscriber(std::function<void(Level, const QString&)> receiver) {
    subscriber = std::move(receiver);
}

void setLevel(Level level) {
    current = level;
}

bool parseLevel(const QString& text, Level* level) {
    // Accepts silent but not fatal: the text "fatal" returns false and leaves `*level` unchanged.
    for (Level l : {Level::debug, Level::info, Level::warning, Level::error, Level::silent}) {
        if (text == QLatin1String(levelName(l))) {
            *level = l;
            return true;
        }
    }
    return false;
}

QString timeStamp() {
    const QDateTime now = QDateTime::currentDateTime();
    // The offset is in seconds: +28800 gives 480 minutes and "+08:00", while -12600 gives 210
    // minutes and "-03:30".
    const int offset = now.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        const int minutes = std::abs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    // "zzz" gives milliseconds, and the six zeros widen them to nine digits, so ".123" becomes
    // ".123000000".
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000000") + zone;
}

void write(Level level, const QString& message) {
    // Runs before the level filter, so subscribers see events even when standard output is silent.
    if (subscriber)
        subscriber(level, message);
    // Fatal lines print even at silent. Other levels rely on the enum order, so at warning, debug
    // and info are dropped.
    if (level != Level::fatal && (current == Level::silent || level < current))
        return;
    const QString line = QStringLiteral("time=\"%1\" level=%2 msg=%3\n")
                             .arg(timeStamp(), QLatin1String(levelName(level)), quoted(message));
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Flushes each line so it appears at once when standard output is piped.
    std::fflush(stdout);
}

} // namespace SimLog
