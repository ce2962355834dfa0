#pragma once

#include "desktop/system_proxy.h"

// The Linux desktop's system proxy: GNOME's proxy settings through "gsettings" (mode manual/none,
// HTTP, HTTPS and SOCKS hosts and ports, ignore-hosts from the same bypass list).
class GnomeSystemProxy : public SystemProxy {
public:
    explicit GnomeSystemProxy(std::shared_ptr<ProcessRunner> runner,
                              QString gsettings = QStringLiteral("gsettings"));

    QCoro::Task<void> enable(int port, QStringList extraEntries, bool lanBypass) override;
    QCoro::Task<void> disable() override;
    QCoro::Task<bool> disableIfPointingTo(int port) override;

    // The bypass entries in GNOME's ignore-hosts form: "10.*" becomes "10.0.0.0/8", "<local>" is
    // dropped (GNOME has no such entry), host patterns stay.
    static QStringList ignoreHosts(const QStringList& entries);
    // A GVariant text list: ['a', 'b'].
    static QString variantList(const QStringList& values);

private:
    QCoro::Task<void> _set(QString schema, QString key, QString value);
    QCoro::Task<QString> _get(QString schema, QString key);
    std::shared_ptr<ProcessRunner> _runner;
    QString _gsettings;
};
