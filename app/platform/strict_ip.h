#pragma once

#include <QHostAddress>
#include <QStringView>
#include <optional>

// Address literals typed by the user or taken from a subscription, read strictly before Qt sees
// them. QHostAddress alone also takes octal ("010.1.2.3" is 8.1.2.3), hexadecimal and short IPv4
// forms and trims blanks, so an entry could silently mean another network than the one written.
namespace StrictIp {

// Plain dotted decimal: four octets of 1 to 3 ASCII digits, 0 to 255, no leading zeros, nothing else.
std::optional<quint32> parseIpv4(QStringView text);

// An IPv4 address as parseIpv4 reads it, or an IPv6 address: hexadecimal digits and colons, with
// an optional dotted IPv4 tail read as parseIpv4 reads it; no zone ("%eth0"), brackets or blanks.
std::optional<QHostAddress> parseAddress(QStringView text);

// An address with an optional prefix length: "address" or "address/prefix".
struct Network {
    QHostAddress address;
    std::optional<int> prefix; // 0 up to the address length (32 or 128) when present

    bool isIpv4() const { return address.protocol() == QAbstractSocket::IPv4Protocol; }
    int maxPrefix() const { return isIpv4() ? 32 : 128; }
};

// The address as parseAddress reads it and the prefix in plain decimal (ASCII digits, no leading
// zero) no larger than the address length; none for anything else (more than one "/", blanks).
std::optional<Network> parseNetwork(QStringView text);

} // namespace StrictIp
