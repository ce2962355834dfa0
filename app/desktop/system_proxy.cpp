/*
 * Supplies the shared bypass lists and picks the proxy implementation for the platform. On Windows
 * the choice is made at compile time. Elsewhere a gsettings executable found on the search path
 * selects the GNOME implementation, and without one a do-nothing proxy is used.
 */
#include "desktop/system_proxy.h"

#include <QDebug>
#include <QStandardPaths>

#include "desktop/gnome_system_proxy.h"
#include "desktop/windows_system_proxy.h"

QString SystemProxy::lanList() {
    // Loopback, the private ranges 10.*, 172.16.* to 172.31.* and 192.168.*, then "<local>".
    return QStringLiteral(
        "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;"
        "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>");
}

QString SystemProxy::shortList() {
    return QStringLiteral("localhost;127.*;<local>");
}

namespace {

// A desktop without a settable system proxy: nothing to do, and the debug output says so.
class NoSystemProxy final : public SystemProxy {
public:
    // Only logs: with nothing switched on, disableIfPointingTo has nothing to switch off and
    // answers false.
    QCoro::Task<void> enable(int, QStringList, bool) override {
        qDebug() << "system proxy: gsettings not found; the desktop proxy is left unchanged";
        co_return;
    }
    QCoro::Task<void> disable() override { co_return; }
    QCoro::Task<bool> disableIfPointingTo(int) override { co_return false; }
};

} // namespace

std::shared_ptr<SystemProxy> SystemProxy::forPlatform(std::shared_ptr<ProcessRunner> runner) {
#ifdef Q_OS_WIN
    return std::make_shared<WindowsSystemProxy>(std::move(runner));
#else
    // Looked up at each call, so installing gsettings later takes effect on the next proxy
    // created.
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return std::make_shared<NoSystemProxy>();
    return std::make_shared<GnomeSystemProxy>(std::move(runner), gsettings);
#endif
}
