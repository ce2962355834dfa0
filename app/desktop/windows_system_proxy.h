#pragma once

#include <functional>

#include "desktop/system_proxy.h"

// The Windows system proxy: the current user's Internet Settings values written with "reg", then
// announced to WinInet so running programs pick them up.
class WindowsSystemProxy : public SystemProxy {
public:
    // The current user's Internet Settings.
    static QString registryKey();

    // `refreshWinInet` announces the change (InternetSetOptionW 39, then 37); by default the real
    // call on Windows and nothing elsewhere.
    explicit WindowsSystemProxy(std::shared_ptr<ProcessRunner> runner,
                                std::function<void()> refreshWinInet = {});

    QCoro::Task<void> enable(int port, QStringList extraEntries, bool lanBypass) override;
    QCoro::Task<void> disable() override;
    QCoro::Task<bool> disableIfPointingTo(int port) override;

    QCoro::Task<void> _setWindows(bool on, QString server, QString override = lanList());
    // The data of one value as "reg query" prints it, or "".
    QCoro::Task<QString> _regValue(QString name);
    // The data part of "reg query" output for `name` ("" when absent).
    static QString parseRegQuery(const QString& output, const QString& name);
    // Whether a ProxyServer value points at the local port (plain or per-protocol form).
    static bool serverPointsTo(const QString& server, int port);

private:
    QCoro::Task<void> _regAdd(QString name, QString type, QString data);
    std::shared_ptr<ProcessRunner> _runner;
    std::function<void()> _refreshWinInet;
};
