#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

class ProcessRunner;

namespace LanBypass {

// The DNS suffixes this machine's networks are configured with, normalized and filtered (at most
// 16). Never fails: anything that cannot be read contributes nothing.
// Windows: the Tcpip and DNS-client policy registry values and the suffixes of every adapter that is
// up, queried in parallel (reg 3 s, PowerShell 8 s). Elsewhere: the search and domain lines of
// resolv.conf.
QCoro::Task<QStringList> detectDnsSuffixes(std::shared_ptr<ProcessRunner> runner);

// The Windows detection through `runner`, on any platform (its argument lists are tested on Linux).
QCoro::Task<QStringList> detectWindowsDnsSuffixes(std::shared_ptr<ProcessRunner> runner);

// The raw suffix words of the "search" and "domain" lines of a resolv.conf text.
QStringList resolvConfSuffixes(const QString& text);
// The resolv.conf detection for the file at `path`.
QStringList detectResolvConfSuffixes(const QString& path = QStringLiteral("/etc/resolv.conf"));

} // namespace LanBypass
