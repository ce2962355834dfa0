#include "core/controller_secret.h"

#include <QRandomGenerator>

QString newControllerSecret() {
    // QRandomGenerator::system() draws from the operating system's CSPRNG (getrandom, RtlGenRandom).
    QString out;
    out.reserve(32);
    auto* rng = QRandomGenerator::system();
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned>(rng->bounded(256));
        out += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}
