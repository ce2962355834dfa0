/*
 * Reads the fake-IP range text into a network and prefix with _parse. normalize turns it into the
 * gateway form and display into the network form. overlapsBypass and checkBypass compare the range
 * with the user's bypass entries.
 */
#include "profile/fake_ip_range.h"

#include <QRegularExpression>

#include "platform/strict_ip.h"

namespace FakeIpRange {

namespace {
quint32 maskOf(int prefix) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; /20 gives
    // 0xFFFFF000.
    return prefix == 0 ? 0u : ~quint32(0) << (32 - prefix);
}
} // namespace

std::optional<Parsed> _parse(const QString& text) {
    // Blanks around the whole are fine; the address itself is plain dotted decimal like every
    // address the user types.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*([0-9.]+)/(\\d{1,2})\\s*")));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto value = StrictIp::parseIpv4(m.capturedView(1));
    if (!value)
        return std::nullopt;
    const int prefix = m.captured(2).toInt();
    // The pattern allows two digits, so 33 to 99 are refused here.
    if (prefix > 32)
        return std::nullopt;
    return Parsed{*value & maskOf(prefix), prefix};
}

QString _toDotted(quint32 value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((value >> 24) & 0xFF)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

std::optional<QString> normalize(const QString& text) {
    const auto parsed = _parse(text);
    if (!parsed || parsed->prefix < 16 || parsed->prefix > 20)
        return std::nullopt;
    constexpr quint32 benchmarkBlock = (198u << 24) | (18u << 16); // 198.18.0.0/15
    if ((parsed->network & maskOf(15)) != benchmarkBlock)
        return std::nullopt;
    return _toDotted(parsed->network + 1) + u'/' + QString::number(parsed->prefix);
}

QString display(const QString& text) {
    const auto parsed = _parse(text);
    if (!parsed)
        return text;
    return _toDotted(parsed->network) + u'/' + QString::number(parsed->prefix);
}

bool overlapsBypass(const QString& range, const QString& entry) {
    const auto r = _parse(range.isEmpty() ? defaultRange : range);
    const auto e = _parse(entry.contains(u'/') ? entry : entry + QStringLiteral("/32"));
    if (!r || !e)
        return false;
    const quint32 mask = maskOf(std::min(r->prefix, e->prefix));
    return (r->network & mask) == (e->network & mask);
}

void checkBypass(const QString& range, const QStringList& entries) {
    for (const auto& entry : entries) {
        if (overlapsBypass(range, entry))
            throw FakeIpOverlap(display(range.isEmpty() ? defaultRange : range), entry);
    }
}

} // namespace FakeIpRange
