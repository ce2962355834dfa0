/*
 * Reads IPv4, IPv6 and network literals strictly before Qt sees them. parseNetwork splits off an
 * optional prefix. parseAddress treats text without a colon as IPv4 for parseIpv4. Other text must
 * use only IPv6 characters and any dotted tail must pass parseIpv4, and only then does
 * QHostAddress read it. decimal reads both the octets and the prefix length.
 */
#include "platform/strict_ip.h"

namespace StrictIp {

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// 1 to `maxDigits` ASCII digits without a leading zero (a lone "0" is fine); none otherwise.
std::optional<int> decimal(QStringView text, int maxDigits) {
    // "010" fails on its leading zero, "0" passes, and "1234" is longer than maxDigits 3. The
    // length limit also keeps the value well within int.
    if (text.isEmpty() || text.size() > maxDigits || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

bool isIpv6Character(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.';
}

} // namespace

std::optional<quint32> parseIpv4(QStringView text) {
    quint32 value = 0;
    int octets = 0;
    // Empty parts are kept, so "1..2.3" or a trailing dot yields an empty part that decimal
    // refuses.
    for (QStringView part : text.tokenize(u'.')) {
        const auto octet = decimal(part, 3);
        // Counting inside the loop stops at a fifth part, so "1.2.3.4.5" fails before it is
        // shifted in.
        if (!octet || *octet > 255 || ++octets > 4)
            return std::nullopt;
        value = (value << 8) | quint32(*octet);
    }
    if (octets != 4)
        return std::nullopt;
    return value;
}

std::optional<QHostAddress> parseAddress(QStringView text) {
    // A colon is the only way an address is taken as IPv6.
    if (!text.contains(u':')) {
        const auto v4 = parseIpv4(text);
        return v4 ? std::optional<QHostAddress>(QHostAddress(*v4)) : std::nullopt;
    }
    for (QChar c : text)
        if (!isIpv6Character(c))
            return std::nullopt;
    // An embedded IPv4 tail ("::ffff:10.1.2.3") follows the same rules as a plain IPv4 address.
    if (text.contains(u'.') && !parseIpv4(text.mid(text.lastIndexOf(u':') + 1)))
        return std::nullopt;
    QHostAddress address;
    // Anything Qt reads as another protocol is refused.
    if (!address.setAddress(text.toString()) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

std::optional<Network> parseNetwork(QStringView text) {
    // Only the first slash splits. A second slash stays in the prefix text, where decimal refuses
    // it.
    const qsizetype slash = text.indexOf(u'/');
    const QStringView addressText = slash < 0 ? text : text.left(slash);
    const auto address = parseAddress(addressText);
    if (!address)
        return std::nullopt;
    Network network{*address, std::nullopt};
    if (slash < 0)
        return network;
    const auto prefix = decimal(text.mid(slash + 1), 3);
    if (!prefix)
        return std::nullopt;
    if (*prefix > network.maxPrefix())
        return std::nullopt;
    network.prefix = prefix;
    return network;
}

} // namespace StrictIp
