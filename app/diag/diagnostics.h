#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

// A network adapter as the diagnostics report lists it.
struct NetIf {
    QString name;          // its kind and number ("以太网 1"): what the system calls it may name the user
    QStringList addresses; // IPv4 only, scrubbed: public addresses read "<ip>"

    // An address in 198.18.0.0/15, the block the TUN adapters of proxy software take addresses from.
    bool looksLikeTun() const;
};

// Everything the diagnostics report says, gathered at one moment.
struct DiagnosticsInfo {
    QString product;
    QString version;
    QString os; // "windows 10.0 ..." / "linux ..."
    bool elevated = false;
    QString state;                       // in the UI language
    std::optional<bool> connectedViaTun; // only while connected
    bool tun = false;                    // the setting
    QString mode;                        // "rule", "global" or "direct"
    bool allowLan = false;               // the setting
    QString fakeIp;                      // display form; empty = the built-in range
    std::optional<QString> lastErrorDetail;
    QList<NetIf> interfaces;
    QStringList logLines; // core log lines, oldest first
    QDateTime generatedAt;
};

// The plain-text report a user pastes to support. It must hold no account, subscription address,
// node server address or visited site, whatever the log or the last error contain.
class Diagnostics {
public:
    // The machine's adapters with their IPv4 addresses; never fails (any failure: the empty list).
    static QCoro::Task<QList<NetIf>> interfaces();
    // One adapter's entry: loopback, link-local and non-IPv4 addresses left out; none when no
    // address is left.
    static std::optional<NetIf> _netIf(const QString& name, const QList<QHostAddress>& addresses);
    // The neutral name of the `index`-th listed adapter of `type` (from 1): the kind support needs,
    // without the system's name, which may be the user's ("John's Wi-Fi") or embed a MAC address.
    static QString _adapterName(QNetworkInterface::InterfaceType type, int index);
    // The operating system family and version text, e.g. "linux Debian GNU/Linux 12 (bookworm) 6.1.0".
    static QString operatingSystem();

    // The condensed log: connection errors counted by policy and error kind, other lines once (the
    // newest occurrence), the newest client notes. Every line is scrubbed again on the way.
    static QStringList summarizeLog(const QStringList& lines);

    // The report text, every line ended by "\n".
    static QString render(const DiagnosticsInfo& info);
};
