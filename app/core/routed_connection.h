#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// One connection the core routed, as it announces it on its log stream at info level:
//   [TCP] 127.0.0.1:54321 --> example.com:443 match DomainSuffix(example.com) using Proxy[node-a]
// The announcement comes for every connection, however short, so it is how visits are counted even
// for connections that open and close between two polls of the connection list.
struct RoutedConnection {
    QString network;    // "TCP" or "UDP"
    QString sourceIp;   // normalised address; "" when the line names no address (the core's own)
    int sourcePort = 0; // 0 with no address
    QString host;       // the destination: host name, or IP address without brackets
    int port = 0;
    QString rule;       // "DomainSuffix(example.com)", "Match"; "" when no rule applied
    QStringList chains; // the exit first, the rule's target last ("Proxy[node-a]" -> node-a, Proxy)

    // The exit that carried the connection.
    QString exit() const { return chains.value(0); }

    bool operator==(const RoutedConnection&) const = default;
};

// The longest log message read as an announcement; longer ones are not connection lines.
inline constexpr qsizetype maxRoutedLineLength = 4096;

// The announcement in a log message of the core, or none for any other message (dial errors,
// start-up lines, anything malformed: an address or port that does not parse, a blank chain, a
// control character, a message longer than maxRoutedLineLength).
std::optional<RoutedConnection> parseRoutedLine(const QString& message);

// "ip port" of a source endpoint, the key that pairs an announcement with the connection list's
// entry of the same connection; "" when the address does not parse. `ip` may be bracketed.
QString sourceKey(const QString& ip, int port);
// The same key from the connection list's "ip:port" text (IPv6 without brackets).
QString sourceKeyOf(const QString& endpoint);
