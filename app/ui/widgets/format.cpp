#include "ui/widgets/format.h"

#include <QDateTime>
#include <cmath>

namespace {

// `value` with `decimals` decimals, the last one rounded half away from zero (printf rounds exact
// halves to even, which would show 1.25 MB as "1.2 MB").
QString fixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return QString::number(std::round(value * scale) / scale, 'f', decimals);
}

} // namespace

QString formatBytes(qint64 bytes) {
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    const double n = static_cast<double>(bytes);
    if (bytes >= gib)
        return fixed(n / static_cast<double>(gib), 2) + QStringLiteral(" GB");
    if (bytes >= mib)
        return fixed(n / static_cast<double>(mib), 1) + QStringLiteral(" MB");
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    return fixed(n / static_cast<double>(kib), 0) + QStringLiteral(" KB");
}

QString formatExpiry(std::optional<qint64> seconds) {
    if (!seconds)
        return QStringLiteral("∞");
    const QDate date = QDateTime::fromSecsSinceEpoch(*seconds).toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}
