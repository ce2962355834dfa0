#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/errors.h"

// A custom bypass entry that overlaps the fake-IP range: bypassing it would send every proxied
// connection past the proxy.
class FakeIpOverlap : public KarviException {
public:
    FakeIpOverlap(QString range, QString entry)
        : KarviException(entry + QStringLiteral(" overlaps ") + range)
        , range(std::move(range))
        , entry(std::move(entry)) {}
    QString range; // the fake-IP range in display form
    QString entry; // the bypass entry as stored
};

// The range the core takes fake addresses from in TUN mode. The stored value is "" (the built-in
// range) or the gateway form "198.19.0.1/16"; the display form is the network "198.19.0.0/16".
namespace FakeIpRange {

inline const QString defaultRange = QStringLiteral("198.18.0.1/16");

struct Parsed {
    quint32 network = 0; // bits beyond the prefix cleared
    int prefix = 0;
};

std::optional<Parsed> _parse(const QString& text);
QString _toDotted(quint32 value);

// Gateway form of an allowed range (prefix 16-20 inside 198.18.0.0/15), or none.
std::optional<QString> normalize(const QString& text);
// Network form, or the text unchanged when it does not parse.
QString display(const QString& text);
// Whether a bypass entry (a bare IPv4 address counts as /32) overlaps the range ("" = built-in).
bool overlapsBypass(const QString& range, const QString& entry);
// Throws FakeIpOverlap for the first entry that overlaps the range ("" = built-in).
void checkBypass(const QString& range, const QStringList& entries);

} // namespace FakeIpRange
