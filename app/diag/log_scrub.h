#pragma once

#include <QString>
#include <optional>

// Removes what could identify the user or the sites the user visits from text that reaches a log,
// a report or the screen: public IP addresses, host names, URLs, e-mail addresses, long hex secrets, the user
// name in profile-folder paths and anything the core quotes in backticks. It also condenses the core's
// connection-failure lines into "policy → error kind". Pure functions; the patterns are compiled once and
// shared.
class LogScrub {
public:
    // Free text with every sensitive part replaced.
    static QString text(const QString& text);
    // One raw core output line in short form ("date time[zone] level message"); none for a blank line.
    static std::optional<QString> line(const QString& raw);
    // Only the scrubbed message of a raw core line, without time and level.
    static QString message(const QString& raw);
    // "[TCP] dial Proxy → 超时" for a connection-failure message; none for any other message.
    static std::optional<QString> connection(const QString& message);
    // A Chinese label for the kind of a network error.
    static QString errorKind(const QString& error);
    // "2025-02-10T09:30:01.123+08:00" -> "2025-02-10 09:30:01+08:00"; other stamps unchanged.
    static QString _shortTime(const QString& stamp);
};
