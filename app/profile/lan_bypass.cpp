#include "profile/lan_bypass.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QRegularExpression& labelPattern() {
    static const QRegularExpression re(QStringLiteral("^[a-z0-9_]([a-z0-9_-]{0,61}[a-z0-9])?$"));
    return re;
}

const QRegularExpression& digitsPattern() {
    static const QRegularExpression re(QStringLiteral("^\\d+$"));
    return re;
}

const QRegularExpression& dottedQuadPattern() {
    static const QRegularExpression re(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return re;
}

const QRegularExpression& lineBreak() {
    static const QRegularExpression re(QStringLiteral("\r?\n"));
    return re;
}

// Keeps the top `prefix` bits of an address given as bytes, clears the rest.
void clearHostBits(quint8* bytes, int length, int prefix) {
    for (int i = 0; i < length; ++i) {
        const int keep = std::min(8, std::max(0, prefix - 8 * i));
        const quint8 mask = keep == 0 ? 0 : static_cast<quint8>(0xFF << (8 - keep));
        bytes[i] &= mask;
    }
}

} // namespace

QStringList BypassParse::cidrs() const {
    QStringList out;
    for (const auto& e : entries)
        if (e.contains(u'/'))
            out << e;
    return out;
}

QStringList BypassParse::domains() const {
    QStringList out;
    for (const auto& e : entries)
        if (!e.contains(u'/'))
            out << e;
    return out;
}

namespace LanBypass {

BypassParse parse(const QString& text) {
    BypassParse result;
    for (const QString& raw : text.split(lineBreak())) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        auto entry = normalizeCidr(line);
        if (!entry)
            entry = normalizeDomain(line);
        if (!entry) {
            result.invalid << line;
        } else if (!result.entries.contains(*entry)) {
            result.entries << *entry;
        }
    }
    return result;
}

std::optional<QString> normalizeCidr(const QString& text) {
    const QStringList parts = text.trimmed().split(u'/');
    if (parts.size() > 2)
        return std::nullopt;
    const QString& addressText = parts[0];
    if (addressText.contains(u'%'))
        return std::nullopt;

    QHostAddress address;
    bool v4 = false;
    if (addressText.contains(u':')) {
        if (!address.setAddress(addressText) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else {
        // Only the full dotted form: Qt would also take "10.1" or "167772161".
        if (!dottedQuadPattern().match(addressText).hasMatch() || !address.setAddress(addressText) ||
            address.protocol() != QAbstractSocket::IPv4Protocol)
            return std::nullopt;
        v4 = true;
    }

    const int maxPrefix = v4 ? 32 : 128;
    int prefix = maxPrefix;
    if (parts.size() == 2) {
        if (!digitsPattern().match(parts[1]).hasMatch() || parts[1].size() > 3)
            return std::nullopt;
        prefix = parts[1].toInt();
        const int minPrefix = v4 ? 8 : 16;
        if (prefix < minPrefix || prefix > maxPrefix)
            return std::nullopt;
    }

    QHostAddress network;
    if (v4) {
        quint32 value = address.toIPv4Address();
        quint8 bytes[4] = {quint8(value >> 24), quint8(value >> 16), quint8(value >> 8), quint8(value)};
        clearHostBits(bytes, 4, prefix);
        network.setAddress((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
                           quint32(bytes[3]));
    } else {
        Q_IPV6ADDR bytes = address.toIPv6Address();
        clearHostBits(bytes.c, 16, prefix);
        network.setAddress(bytes);
    }
    return network.toString() + u'/' + QString::number(prefix);
}

std::optional<QString> normalizeDomain(const QString& text) {
    QString domain = text.trimmed().toLower();
    if (domain.contains(QStringLiteral("://"))) {
        const QUrl url(domain, QUrl::StrictMode);
        domain = url.isValid() ? url.host() : QString();
    }
    for (const auto& lead : {QStringLiteral("*."), QStringLiteral("+."), QStringLiteral(".")}) {
        if (domain.startsWith(lead)) {
            domain.remove(0, lead.size());
            break;
        }
    }
    if (domain.endsWith(u'.'))
        domain.chop(1);
    if (domain.isEmpty() || domain.size() > 253)
        return std::nullopt;
    const QStringList labels = domain.split(u'.');
    for (const auto& label : labels)
        if (!labelPattern().match(label).hasMatch())
            return std::nullopt;
    if (digitsPattern().match(labels.last()).hasMatch())
        return std::nullopt;
    return domain;
}

} // namespace LanBypass
