/*
 * Decides whether this process may create a TUN adapter. On Windows it asks about administrator
 * rights. Elsewhere it checks for uid 0, or for the CAP_NET_ADMIN bit in the CapEff hex mask of
 * /proc/self/status.
 */
#include "desktop/elevation.h"

#include <QFile>
#include <QStringList>

#ifdef Q_OS_WIN
#include "platform/win32/is_user_an_admin.h"
#else
#include <unistd.h>
#endif

namespace Elevation {

bool statusHasNetAdmin(const QString& procStatus) {
    // For example, "CapEff: 0000000000001000" gives 0x1000, and (0x1000 >> 12) & 1 is 1.
    constexpr int capNetAdmin = 12;
    for (const QString& line : procStatus.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("CapEff:")))
            continue;
        bool ok = false;
        const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
        // Only the first CapEff line is read, and a value that is not hex counts as false.
        return ok && (caps >> capNetAdmin) & 1u;
    }
    return false;
}

bool isElevated() {
#ifdef Q_OS_WIN
    return karvi_win32::isUserAnAdmin();
#else
    if (geteuid() == 0)
        return true;
    QFile status(QStringLiteral("/proc/self/status"));
    // An unreadable status file counts as not elevated.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    return statusHasNetAdmin(QString::fromLatin1(status.readAll()));
#endif
}

} // namespace Elevation
