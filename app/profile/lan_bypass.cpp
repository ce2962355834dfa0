/*
 * Turns the user's bypass text into normalized ranges and domain suffixes and merges them with the
 * built-in LAN lists into a BypassPlan. LanBypass::parse tries each line first as a range with
 * normalizeCidr, then as a domain with normalizeDomain. filterSuffixes applies the same domain
 * normalization to detected DNS suffixes. directRules and proxyOverrides render the plan's ranges
 * and domains into core rules and system-proxy patterns. Each pattern and list is built once, in a
 * function-local static.
 */
#include "profile/lan_bypass.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "platform/strict_ip.h"

namespace {

// Whole-text patterns: anchoredPattern also refuses a final line feed, which "$" lets through.
const QRegularExpression& labelPattern() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9_]([a-z0-9_-]{0,61}[a-z0-9])?")));
    return re;
}

const QRegularExpression& digitsPattern() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("\\d+")));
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
    // Strictly: no zone, no blanks inside, IPv4 in plain dotted decimal (Qt would read "172.016.0.0"
    // as octal and bypass another network than the one written).
    const auto parsed = StrictIp::parseNetwork(QStringView(text).trimmed());
    if (!parsed)
        return std::nullopt;
    const bool v4 = parsed->isIpv4();
    const int prefix = parsed->prefix.value_or(parsed->maxPrefix());
    // Without a prefix the entry is a single host, /32 or /128; shorter prefixes than /8 or /16
    // are refused.
    if (prefix < (v4 ? 8 : 16))
        return std::nullopt;

    QHostAddress network;
    if (v4) {
        quint32 value = parsed->address.toIPv4Address();
        quint8 bytes[4] = {quint8(value >> 24), quint8(value >> 16), quint8(value >> 8), quint8(value)};
        clearHostBits(bytes, 4, prefix);
        network.setAddress((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
                           quint32(bytes[3]));
    } else {
        Q_IPV6ADDR bytes = parsed->address.toIPv6Address();
        clearHostBits(bytes.c, 16, prefix);
        network.setAddress(bytes);
    }
    // QHostAddress prints IPv6 in compressed form, so differently written forms of one network
    // give the same text.
    return network.toString() + u'/' + QString::number(prefix);
}

std::optional<QString> normalizeDomain(const QString& text) {
    QString domain = text.trimmed().toLower();
    if (domain.contains(QStringLiteral("://"))) {
        const QUrl url(domain, QUrl::StrictMode);
        // A text that is not a valid strict URL leaves an empty domain, which is refused below.
        domain = url.isValid() ? url.host() : QString();
    }
    for (const auto& lead : {QStringLiteral("*."), QStringLiteral("+."), QStringLiteral(".")}) {
        if (domain.startsWith(lead)) {
            domain.remove(0, lead.size());
            // Only one leading marker is stripped: "*..a.b" keeps a leading dot, whose empty label
            // then fails.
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
    // A last label of digits only is refused, so an IPv4 address is never taken as a domain.
    if (digitsPattern().match(labels.last()).hasMatch())
        return std::nullopt;
    return domain;
}

const QStringList& privateRanges() {
    static const QStringList ranges{
        QStringLiteral("10.0.0.0/8"),    QStringLiteral("172.16.0.0/12"),  QStringLiteral("192.168.0.0/16"),
        QStringLiteral("100.64.0.0/10"), QStringLiteral("169.254.0.0/16"), QStringLiteral("224.0.0.0/4"),
        QStringLiteral("fc00::/7"),      QStringLiteral("fe80::/10"),
    };
    return ranges;
}

const QStringList& lanSuffixes() {
    static const QStringList suffixes{
        QStringLiteral("lan"),       QStringLiteral("local"),    QStringLiteral("localdomain"),
        QStringLiteral("home.arpa"), QStringLiteral("internal"), QStringLiteral("intranet"),
        QStringLiteral("corp"),      QStringLiteral("home"),
    };
    return suffixes;
}

const QStringList& reverseZones() {
    static const QStringList zones = [] {
        QStringList z{QStringLiteral("10.in-addr.arpa"), QStringLiteral("168.192.in-addr.arpa"),
                      QStringLiteral("254.169.in-addr.arpa")};
        for (int n = 16; n <= 31; ++n)
            z << QString::number(n) + QStringLiteral(".172.in-addr.arpa");
        z << QStringLiteral("d.f.ip6.arpa") << QStringLiteral("8.e.f.ip6.arpa")
          << QStringLiteral("9.e.f.ip6.arpa") << QStringLiteral("a.e.f.ip6.arpa")
          << QStringLiteral("b.e.f.ip6.arpa");
        return z;
    }();
    return zones;
}

QStringList parseRegValues(const QString& text) {
    // The lazy name part lets value names with blanks, such as "NV Domain", match; the capture is
    // everything after the type and its blanks.
    static const QRegularExpression regLine(
        QStringLiteral("^\\s+\\S.*?\\s+REG_(?:SZ|EXPAND_SZ|MULTI_SZ)\\s+(.*)$"));
    // The last alternative matches a backslash followed by 0, which reg prints between the strings
    // of a REG_MULTI_SZ value.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+|\\\\0"));
    QStringList out;
    for (const QString& line : text.split(lineBreak())) {
        const auto m = regLine.match(line);
        if (!m.hasMatch())
            continue;
        for (const QString& piece : m.captured(1).split(separators))
            if (!piece.isEmpty())
                out << piece;
    }
    return out;
}

QStringList filterSuffixes(const QStringList& raw) {
    constexpr int maxSuffixes = 16;
    QStringList taken;
    for (const QString& item : raw) {
        const auto suffix = normalizeDomain(item);
        if (!suffix || taken.contains(*suffix))
            continue;
        // A single label counts only when it is one of lanSuffixes, and a refused or duplicate
        // item does not count towards the limit: Corp, example.com, mshome give corp and
        // example.com.
        if (suffix->contains(u'.') || lanSuffixes().contains(*suffix))
            taken << *suffix;
        if (taken.size() == maxSuffixes)
            break;
    }
    return taken;
}

QStringList directRules(const QStringList& cidrs, const QStringList& domains) {
    QStringList rules;
    rules.reserve(cidrs.size() + domains.size());
    for (const auto& range : cidrs) {
        // A colon marks an IPv6 range; no-resolve makes the core skip the range test for a domain
        // request instead of resolving the name first.
        rules << (range.contains(u':') ? QStringLiteral("IP-CIDR6,") : QStringLiteral("IP-CIDR,")) + range +
                     QStringLiteral(",DIRECT,no-resolve");
    }
    for (const auto& domain : domains)
        rules << QStringLiteral("DOMAIN-SUFFIX,") + domain + QStringLiteral(",DIRECT");
    return rules;
}

QStringList proxyOverrides(const QStringList& items) {
    QStringList out;
    const auto add = [&out](const QString& pattern) {
        if (!out.contains(pattern))
            out << pattern;
    };
    for (const auto& item : items) {
        // An entry without a slash is a domain: "corp" gives "corp" and "*.corp".
        if (!item.contains(u'/')) {
            add(item);
            add(QStringLiteral("*.") + item);
            continue;
        }
        const QString address = item.section(u'/', 0, 0);
        if (address.contains(u':'))
            continue;
        bool ok = false;
        const int prefix = item.section(u'/', 1).toInt(&ok);
        if (!ok)
            continue;
        const QStringList octets = address.split(u'.');
        if (prefix == 32)
            add(address);
        else if (prefix % 8 == 0 && prefix > 0 && octets.size() == 4)
            add(QStringList(octets.mid(0, prefix / 8)).join(u'.') + QStringLiteral(".*"));
    }
    return out;
}

} // namespace LanBypass

namespace {

void appendNew(QStringList& out, const QStringList& items) {
    for (const auto& item : items)
        if (!out.contains(item))
            out << item;
}

} // namespace

BypassPlan BypassPlan::build(const QStringList& custom, const QStringList& suffixes, bool lan) {
    BypassPlan plan;
    QStringList customRanges;
    QStringList customDomains;
    for (const auto& entry : custom)
        (entry.contains(u'/') ? customRanges : customDomains) << entry;
    // The built-in lists go in first, so a custom entry already among them keeps the built-in
    // place.
    if (lan) {
        appendNew(plan.cidrs, LanBypass::privateRanges());
        appendNew(plan.domains, LanBypass::lanSuffixes());
        appendNew(plan.domains, suffixes);
        plan.reverseZones = LanBypass::reverseZones();
    }
    appendNew(plan.cidrs, customRanges);
    appendNew(plan.domains, customDomains);
    QStringList overrideSources;
    // The overrides draw on LAN suffixes, detected suffixes and all custom entries; the built-in
    // private ranges are not among them.
    if (lan)
        overrideSources << LanBypass::lanSuffixes() << suffixes;
    overrideSources << custom;
    plan.proxyOverrides = LanBypass::proxyOverrides(overrideSources);
    return plan;
}
