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
};

namespace LanBypass {

// Splits at line breaks, skips blank and "#" lines, normalizes each line as a range or a domain.
BypassParse parse(const QString& text);

// "10.1.2.3/8" -> "10.0.0.0/8", "192.168.1.10" -> "192.168.1.10/32"; none when not a usable range
// (IPv4 prefix 8-32, IPv6 prefix 16-128, no zone suffix).
std::optional<QString> normalizeCidr(const QString& text);

// "*.Corp.Example." -> "corp.example", "https://a.b/c" -> "a.b"; none when not a domain name.
std::optional<QString> normalizeDomain(const QString& text);

} // namespace LanBypass
