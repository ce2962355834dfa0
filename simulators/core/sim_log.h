#pragma once

#include <QString>
#include <functional>

// Log lines on standard output in the core's plain format:
//   time="2025-02-10T09:30:01.123456789+08:00" level=info msg="..."
namespace SimLog {

enum class Level { debug, info, warning, error, fatal, silent };

// Lines below this level are not printed (fatal always is). Start-up lines use info.
void setLevel(Level level);
bool parseLevel(const QString& text, Level* level);

void write(Level level, const QString& message);
inline void info(const QString& m) {
    write(Level::info, m);
}
inline void warning(const QString& m) {
    write(Level::warning, m);
}
inline void error(const QString& m) {
    write(Level::error, m);
}
inline void fatal(const QString& m) {
    write(Level::fatal, m);
}

// Receives every event, whatever the level that filters standard output (the core's /logs stream
// subscribers choose their own level). One receiver; none by default.
void setSubscriber(std::function<void(Level level, const QString& message)> subscriber);
const char* levelName(Level level);

// The core's time format: RFC 3339 with nine fractional digits and the local offset ("Z" in UTC).
QString timeStamp();

} // namespace SimLog
