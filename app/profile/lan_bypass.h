#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Result of parsing the user's custom bypass text.
struct BypassParse {
    QStringList entries; // valid normalized entries, no duplicates, input order
    QStringList invalid; // trimmed lines that are neither a range nor a domain, input order

    QStringList cidrs() const;   // the entries that hold a "/"
    QStringList domains() const; // the entries that do not
};

// What a connection routes past the proxy: ranges, domain suffixes, reverse zones and the
// system-proxy override patterns. The empty plan has four empty lists.
struct BypassPlan {
    QStringList cidrs;
    QStringList domains;
    QStringList reverseZones;
    QStringList proxyOverrides;

    bool isEmpty() const {
        return cidrs.isEmpty() && domains.isEmpty() && reverseZones.isEmpty() && proxyOverrides.isEmpty();
    }
    bool operator==(const BypassPlan&) const = default;

    // The plan of one connection: the user's normalized entries (custom), the detected DNS suffixes
    // and the LAN switch. Every list keeps the order of its sources, without duplicates.
    static BypassPlan build(const QStringList& custom, const QStringList& suffixes, bool lan);
};

namespace LanBypass {

// Splits at line breaks, skips blank and "#" lines, normalizes each line as a range or a domain.
BypassParse parse(const QString& text);

// "10.1.2.3/8" -> "10.0.0.0/8", "192.168.1.10" -> "192.168.1.10/32"; none when not a usable range
// (IPv4 prefix 8-32, IPv6 prefix 16-128, no zone suffix).
std::optional<QString> normalizeCidr(const QString& text);

// "*.Corp.Example." -> "corp.example", "https://a.b/c" -> "a.b"; none when not a domain name.
std::optional<QString> normalizeDomain(const QString& text);

// Private, shared, link-local and multicast ranges routed directly when the LAN bypass is on.
const QStringList& privateRanges();
// Domain suffixes that only ever name hosts of the local network.
const QStringList& lanSuffixes();
// Reverse-lookup zones of the private ranges, answered by the system resolver.
const QStringList& reverseZones();

// The value words of `reg query` output lines (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ), split at
// commas, white space and the "\0" separator of multi-strings.
QStringList parseRegValues(const QString& text);
// Normalized suffixes without duplicates; single labels only when they are LAN suffixes; at most 16.
QStringList filterSuffixes(const QStringList& raw);

// DIRECT rules: one IP-CIDR/IP-CIDR6 rule per range, then one DOMAIN-SUFFIX rule per domain.
QStringList directRules(const QStringList& cidrs, const QStringList& domains);
// System-proxy override patterns: IPv4 ranges on octet boundaries as "10.*", hosts as themselves,
// a domain D as D and "*.D"; IPv6 ranges and other prefixes give none.
QStringList proxyOverrides(const QStringList& items);

} // namespace LanBypass
