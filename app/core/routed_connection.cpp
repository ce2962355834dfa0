/*
 * Turns one log message of the core into a RoutedConnection, and builds the "ip port" key that
 * pairs a source endpoint with the connection list. parseRoutedLine first drops long messages and
 * messages with control characters. It then reads the network tag and splits at " --> " into the
 * source and the rest. From the rest it takes the destination endpoint and one of three route
 * forms, down to the chain. splitHostPort and portOf check each endpoint. normalIp gives an
 * address one spelling, so sourceKey and sourceKeyOf build the same key for the same connection.
 * Any part that does not fit makes the whole line yield none.
 */
#include "core/routed_connection.h"

#include "platform/strict_ip.h"

namespace {

// A port in plain decimal, 0 to 65535; -1 for anything else.
int portOf(QStringView text) {
    // A port has at most five digits, and this cap also keeps port * 10 from overflowing. For
    // example, "65536" passes here, adds up to 65536 and is refused below.
    if (text.isEmpty() || text.size() > 5)
        return -1;
    int port = 0;
    for (const QChar c : text) {
        // A sign or a space is refused too: "+80" or " 80" gives -1.
        if (c < u'0' || c > u'9')
            return -1;
        port = port * 10 + (c.unicode() - u'0');
    }
    return port <= 65535 ? port : -1;
}

struct HostPort {
    QString host;
    int port = -1;
};

// "host:port", "ip:port" or "[ipv6]:port". The host keeps its spelling; brackets are removed.
std::optional<HostPort> splitHostPort(QStringView text) {
    // The last colon is taken so that "[::1]:443" splits before the port. A colon at index 0 means
    // there is no host.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    HostPort out;
    out.port = portOf(text.mid(colon + 1));
    QStringView host = text.left(colon);
    // A bracketed host must hold a valid address: "[::1]:443" gives host "::1" and port 443. "[]"
    // is too short, so it is refused.
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']') || host.size() < 3)
            return std::nullopt;
        host = host.mid(1, host.size() - 2);
        if (!StrictIp::parseAddress(host))
            return std::nullopt;
    } else if (host.contains(u':')) {
        return std::nullopt; // an IPv6 address is bracketed in these lines
    }
    // Longer than any host name (253) plus some room for what sniffing reports.
    if (out.port < 0 || host.isEmpty() || host.size() > 255 || host.contains(u' ') || host.contains(u'['))
        return std::nullopt;
    out.host = host.toString();
    return out;
}

// Control characters U+0000 to U+001F and DEL, such as an embedded line feed, mean the message is
// not an announcement.
bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// "Type" or "Type(payload)": the type is a word of letters, digits and hyphens.
bool isRule(QStringView rule) {
    qsizetype i = 0;
    // The last test limits the type to ASCII, since isLetterOrNumber alone would also accept
    // non-ASCII letters.
    while (i < rule.size() && (rule[i].isLetterOrNumber() || rule[i] == u'-') && rule[i].unicode() < 0x80)
        ++i;
    if (i == 0)
        return false;
    if (i == rule.size())
        return true;
    // After the type, only a "(...)" that runs to the end is allowed, and the payload is not
    // checked. "Match" is true, "DomainSuffix(example.com)" is true and "Match foo" is false.
    return rule[i] == u'(' && rule.endsWith(u')');
}

// "Last[First]" or a single name.
QStringList chainsOf(QStringView text) {
    if (text.isEmpty() || text.startsWith(u' ') || text.endsWith(u' '))
        return {};
    // "Proxy[node-a]" has open = 5 and size 13, and 5 + 2 < 13, so it gives {"node-a", "Proxy"}. A
    // name must come before the bracket and at least one character inside it, so "Proxy[]" stays a
    // single name.
    const qsizetype open = text.indexOf(u'[');
    if (text.endsWith(u']') && open > 0 && open + 2 < text.size()) {
        return {text.mid(open + 1, text.size() - open - 2).toString(), text.left(open).toString()};
    }
    return {text.toString()};
}

// The address in one spelling, brackets removed; "" when it is not an address.
QString normalIp(QStringView ip) {
    // With or without brackets, the parsed address's toString form is returned, so "[::1]" and
    // "::1" give the same text.
    if (ip.startsWith(u'[') && ip.endsWith(u']'))
        ip = ip.mid(1, ip.size() - 2);
    const auto address = StrictIp::parseAddress(ip);
    return address ? address->toString() : QString();
}

} // namespace

QString sourceKey(const QString& ip, int port) {
    const QString address = normalIp(ip);
    if (address.isEmpty() || port < 0 || port > 65535)
        return QString();
    return address + u' ' + QString::number(port);
}

QString sourceKeyOf(const QString& endpoint) {
    // An IPv6 address without brackets splits at its last colon: "::1:8080" gives "::1" and 8080.
    // A bad port becomes -1 and yields "".
    const qsizetype colon = endpoint.lastIndexOf(u':');
    if (colon <= 0)
        return QString();
    return sourceKey(endpoint.left(colon), portOf(QStringView(endpoint).mid(colon + 1)));
}

std::optional<RoutedConnection> parseRoutedLine(const QString& message) {
    if (message.size() > maxRoutedLineLength || hasControl(message))
        return std::nullopt;
    RoutedConnection out;
    if (message.startsWith(QLatin1String("[TCP] ")))
        out.network = QStringLiteral("TCP");
    else if (message.startsWith(QLatin1String("[UDP] ")))
        out.network = QStringLiteral("UDP");
    else
        return std::nullopt;
    // 6 is the length of "[TCP] " and of "[UDP] ".
    const QStringView line = QStringView(message).mid(6);
    const qsizetype arrow = line.indexOf(QLatin1String(" --> "));
    if (arrow <= 0)
        return std::nullopt;

    // The source: "ip:port", optionally followed by "(process)" or "(uid=N)"; or the core's own
    // name for connections it makes itself.
    QStringView source = line.left(arrow);
    if (source.endsWith(u')')) {
        const qsizetype open = source.indexOf(u'(');
        if (open <= 0)
            return std::nullopt;
        source = source.left(open);
    }
    // A source that does not split as host:port is the core's own name, so sourceIp stays "" and
    // sourcePort stays 0. Such a name may still not hold a colon or a space.
    if (const auto endpoint = splitHostPort(source)) {
        out.sourceIp = normalIp(endpoint->host);
        if (out.sourceIp.isEmpty())
            return std::nullopt; // a source with a port is an address
        out.sourcePort = endpoint->port;
    } else if (source.contains(u':') || source.contains(u' ')) {
        return std::nullopt;
    }

    // 5 is the length of " --> ". The destination runs up to the first space after it.
    const QStringView rest = line.mid(arrow + 5);
    const qsizetype space = rest.indexOf(u' ');
    if (space <= 0)
        return std::nullopt;
    const auto destination = splitHostPort(rest.left(space));
    if (!destination)
        return std::nullopt;
    out.host = destination->host;
    out.port = destination->port;

    const QStringView route = rest.mid(space + 1);
    static const QLatin1String matchWord("match ");
    static const QLatin1String noRule("doesn't match any rule using ");
    static const QLatin1String usingWord("using ");
    static const QLatin1String usingInside(" using ");
    QStringView chain;
    // Only the "match" form sets a rule, and the rule ends at the first " using ". The two other
    // forms leave the rule "".
    if (route.startsWith(matchWord)) {
        const QStringView matched = route.mid(matchWord.size());
        const qsizetype at = matched.indexOf(usingInside);
        if (at <= 0 || !isRule(matched.left(at)))
            return std::nullopt;
        out.rule = matched.left(at).toString();
        chain = matched.mid(at + usingInside.size());
    } else if (route.startsWith(noRule)) {
        chain = route.mid(noRule.size());
    } else if (route.startsWith(usingWord)) {
        chain = route.mid(usingWord.size());
    } else {
        return std::nullopt;
    }
    // A chain that is empty or starts or ends with a space gives no chains, and the line is
    // refused.
    out.chains = chainsOf(chain);
    if (out.chains.isEmpty())
        return std::nullopt;
    return out;
}
