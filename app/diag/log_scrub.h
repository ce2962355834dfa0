#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Removes what could identify the user or the sites the user visits from text that reaches a log,
// a report or the screen: public IP addresses, host names, URLs, e-mail addresses, secrets, MAC addresses
// (also inside adapter names and link-local IPv6 addresses), the user name in profile-folder paths, this
// machine's user, home folder and adapter names, and anything the core quotes in backticks. It also
// condenses the core's connection-failure lines into "policy → error kind". The patterns are compiled
// once and shared; safe from any thread.
class LogScrub {
public:
    // What names this machine's user beyond the general patterns.
    struct LocalIdentity {
        QString homePath;         // the user's home folder: "<home>" wherever it appears
        QStringList userNames;    // login and folder names: "<user>" as whole words
        QStringList adapterNames; // network adapters, system and display names: "<adapter>"

        // The running user's and this machine's (loopback adapters left out).
        static LocalIdentity ofThisMachine();
    };
    // Replaces the identity `text` scrubs; until then it is ofThisMachine(), read on first use.
    static void setLocalIdentity(const LocalIdentity& identity);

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
