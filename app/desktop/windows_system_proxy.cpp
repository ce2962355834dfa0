/*
 * Switches the current user's Windows proxy by writing Internet Settings values with reg.exe, then
 * running the WinInet refresh. Switching on writes ProxyEnable, ProxyServer and ProxyOverride in
 * that order; switching off writes only ProxyEnable. disableIfPointingTo reads the values back
 * through "reg query", parses the printed text and switches off only a proxy that targets the
 * given local port. The refresh function can be replaced, and it is a no-op off Windows.
 */
#include "desktop/windows_system_proxy.h"

#include <QRegularExpression>

#include "platform/errors.h"
#include "platform/process_runner.h"
#include "platform/windows_tools.h"
#ifdef Q_OS_WIN
#include "platform/win32/wininet_refresh.h"
#endif

using namespace std::chrono_literals;

QString WindowsSystemProxy::registryKey() {
    return QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

namespace {
constexpr auto regTimeLimit = 10s;
} // namespace

WindowsSystemProxy::WindowsSystemProxy(std::shared_ptr<ProcessRunner> runner,
                                       std::function<void()> refreshWinInet)
    : _runner(std::move(runner))
    , _refreshWinInet(std::move(refreshWinInet)) {
    if (!_refreshWinInet) {
#ifdef Q_OS_WIN
        // Used when no refresh function is given.
        _refreshWinInet = [] { karvi_win32::refreshWinInetSettings(); };
#else
        _refreshWinInet = [] {};
#endif
    }
}

QCoro::Task<void> WindowsSystemProxy::enable(int port, QStringList extraEntries, bool lanBypass) {
    QStringList bypass{lanBypass ? lanList() : shortList()};
    bypass += extraEntries;
    co_await _setWindows(true, QStringLiteral("127.0.0.1:") + QString::number(port), bypass.join(u';'));
}

QCoro::Task<void> WindowsSystemProxy::disable() {
    // Switching off ignores the server and bypass arguments, so empty and default values suffice.
    co_await _setWindows(false, QString());
}

QCoro::Task<void> WindowsSystemProxy::_regAdd(QString name, QString type, QString data) {
    // Arguments built before the co_await: GCC 12 cannot put QStringLiteral temporaries in a coroutine frame.
    const QStringList arguments{QStringLiteral("add"), registryKey(), QStringLiteral("/v"), name,
                                QStringLiteral("/t"),  type,          QStringLiteral("/d"), data,
                                QStringLiteral("/f")};
    // Only a failure to start throws; a timed-out or refused write passes.
    const auto result = co_await _runner->run(WindowsTools::reg(), arguments, regTimeLimit);
    // The exit code is not examined: a policy that forbids the change is not ours to report.
    if (!result.started)
        throw KarviException(QStringLiteral("cannot run reg"));
}

QCoro::Task<void> WindowsSystemProxy::_setWindows(bool on, QString server, QString override) {
    // ProxyEnable is written first; when switching off, ProxyServer and ProxyOverride keep their
    // old data.
    co_await _regAdd(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"),
                     on ? QStringLiteral("1") : QStringLiteral("0"));
    if (on) {
        co_await _regAdd(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), server);
        co_await _regAdd(QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"), override);
    }
    // Runs once, after every value has been written.
    _refreshWinInet();
}

QString WindowsSystemProxy::parseRegQuery(const QString& output, const QString& name) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    for (const QString& line : output.split(u'\n')) {
        const QString trimmed = line.trimmed();
        // A value line looks like "ProxyEnable    REG_DWORD    0x1"; the header lines of the
        // output do not start with the name.
        if (!trimmed.startsWith(name))
            continue;
        const QStringList parts = trimmed.split(whiteSpace, Qt::SkipEmptyParts);
        // The name and type are present but no data, so the answer is empty.
        if (parts.size() < 3)
            return QString();
        // Data from the third word on, joined with single spaces: the example gives "0x1".
        return parts.mid(2).join(u' ');
    }
    return QString();
}

QCoro::Task<QString> WindowsSystemProxy::_regValue(QString name) {
    const QStringList arguments{QStringLiteral("query"), registryKey(), QStringLiteral("/v"), name};
    const auto result = co_await _runner->run(WindowsTools::reg(), arguments, regTimeLimit);
    // A run that failed leaves no output, so the value reads as "".
    co_return parseRegQuery(QString::fromLocal8Bit(result.standardOutput), name);
}

bool WindowsSystemProxy::serverPointsTo(const QString& server, int port) {
    const QString p = QString::number(port);
    return server == QStringLiteral("127.0.0.1:") + p || server == QStringLiteral("localhost:") + p ||
           server.contains(QStringLiteral("=127.0.0.1:") + p);
}

QCoro::Task<bool> WindowsSystemProxy::disableIfPointingTo(int port) {
    try {
        const QString enabled = co_await _regValue(QStringLiteral("ProxyEnable"));
        const QString server = co_await _regValue(QStringLiteral("ProxyServer"));
        // ProxyEnable is printed in hex, so "0x1" means on and "0x0" means off.
        if (!enabled.endsWith(u'1') || !serverPointsTo(server, port))
            co_return false;
        co_await _setWindows(false, QString());
        co_return true;
    } catch (...) {
        co_return false;
    }
}
