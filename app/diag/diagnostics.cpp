/*
 * Builds the plain-text diagnostics report a user sends to support. interfaces lists adapters
 * under neutral kind-and-number names with their IPv4 addresses scrubbed, and operatingSystem
 * gives the platform text. render lays out a header and the client, connection, adapter and log
 * sections in that order. For the log section, summarizeLog scrubs every line again through
 * LogScrub::line, counts condensed connection failures by key in summarizeErrors, and keeps a
 * bounded, deduplicated set of the other lines through selectOthers.
 */
#include "diag/diagnostics.h"

#include <QHash>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <algorithm>
#include <exception>

#include "diag/log_scrub.h"

namespace {

// Caps that keep the log section short: at most 8 error keys shown (the header total still counts
// every error line), 6 client notes and 30 distinct other messages.
constexpr qsizetype maxErrorKeys = 8;
constexpr int maxClientNotes = 6;
constexpr qsizetype maxOtherTexts = 30;

// Where a condensed connection failure ("[TCP] dial Proxy → 超时") begins in a log line, or -1.
qsizetype connectionErrorStart(const QString& line) {
    // Both marks are those LogScrub::connection writes into a condensed failure. For "10:00:01
    // warning [TCP] dial Proxy → 超时" the start is the '[' before "dial", so the key is "[TCP] dial
    // Proxy → 超时". Without a bracket the start is the blank before "dial", which the caller's trim
    // removes.
    const qsizetype dial = line.indexOf(QStringLiteral(" dial "), 1);
    if (dial <= 0 || !line.contains(QStringLiteral(" \u2192 ")))
        return -1;
    const qsizetype open = line.lastIndexOf(QLatin1Char('['), dial);
    return open < 0 ? dial : open;
}

// Zero-pads to two digits: 7 gives "07", 12 gives "12".
QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString onOff(bool on) {
    return on ? QStringLiteral("开") : QStringLiteral("关");
}

// The error lines: a header with the total, the most frequent keys, the DIRECT hint.
QStringList summarizeErrors(const QStringList& keysInOrder, const QHash<QString, int>& counts, int total) {
    QStringList out;
    out.append(QStringLiteral("连接错误 ") + QString::number(total) +
               QStringLiteral(" 条（按 策略 \u2192 错误类型 计数）："));
    // Sorts a copy so keysInOrder keeps first-appearance order for the DIRECT check and for
    // tie-breaking.
    QStringList ranked = keysInOrder;
    // Equal counts keep the order of first appearance.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&counts](const QString& a, const QString& b) { return counts[a] > counts[b]; });
    for (const QString& key : ranked.mid(0, maxErrorKeys))
        out.append(QStringLiteral("  ") + key + QStringLiteral(" \u00D7") + QString::number(counts[key]));
    // A key without a bracketed network begins with "dial" itself.
    const bool direct = std::any_of(keysInOrder.begin(), keysInOrder.end(), [](const QString& key) {
        return key.contains(QStringLiteral(" dial DIRECT ")) ||
               key.startsWith(QStringLiteral("dial DIRECT "));
    });
    if (direct)
        out.append(QStringLiteral("  （DIRECT 是直连流量：目标服务器本身连不上，与节点无关）"));
    out.append(QStringLiteral("其它日志："));
    return out;
}

// The other lines worth showing, oldest first: the newest client notes and each distinct message
// once, at its newest occurrence.
QStringList selectOthers(const QStringList& others) {
    // Strips the first two blank-separated fields (the date and time LogScrub::line puts in
    // front), so one message logged at different times counts as a single text.
    static const QRegularExpression stamp(QStringLiteral(R"(^\S+ \S+ )"));
    QList<bool> taken(others.size(), false);
    int notes = 0;
    QSet<QString> seen;
    // Walks newest to oldest so the notes and messages kept are the newest. '#' lines are client
    // notes: never deduplicated, only capped. Once 30 distinct texts are seen, every older message
    // is dropped, repeats included.
    for (qsizetype i = others.size() - 1; i >= 0; --i) {
        const QString& line = others.at(i);
        if (line.startsWith(QLatin1Char('#'))) {
            if (notes < maxClientNotes) {
                taken[i] = true;
                ++notes;
            }
            continue;
        }
        QString text = line;
        text.remove(stamp);
        if (seen.contains(text) || seen.size() >= maxOtherTexts)
            continue;
        seen.insert(text);
        taken[i] = true;
    }
    // A second forward pass restores oldest-first order for the lines that were kept.
    QStringList out;
    for (qsizetype i = 0; i < others.size(); ++i)
        if (taken.at(i))
            out.append(others.at(i));
    return out;
}

} // namespace

bool NetIf::looksLikeTun() const {
    // Plain prefix checks for 198.18.x.x and 198.19.x.x. Scrubbing keeps these ranges readable, so
    // they still match after LogScrub::text.
    return std::any_of(addresses.begin(), addresses.end(), [](const QString& address) {
        return address.startsWith(QStringLiteral("198.18.")) || address.startsWith(QStringLiteral("198.19."));
    });
}

std::optional<NetIf> Diagnostics::_netIf(const QString& name, const QList<QHostAddress>& addresses) {
    // The name is stored as given; interfaces passes an empty one and sets the neutral name
    // afterwards.
    NetIf netIf{name, {}};
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() ||
            address.isLinkLocal())
            continue;
        // Each remaining address goes through the scrubber, so a public address is listed as
        // "<ip>".
        netIf.addresses.append(LogScrub::text(address.toString()));
    }
    if (netIf.addresses.isEmpty())
        return std::nullopt;
    return netIf;
}

QString Diagnostics::_adapterName(QNetworkInterface::InterfaceType type, int index) {
    QString kind;
    switch (type) {
    case QNetworkInterface::Ethernet:
        kind = QStringLiteral("以太网");
        break;
    case QNetworkInterface::Wifi:
        kind = QStringLiteral("Wi-Fi");
        break;
    case QNetworkInterface::Virtual:
        kind = QStringLiteral("虚拟");
        break;
    case QNetworkInterface::Ppp:
        kind = QStringLiteral("拨号");
        break;
    case QNetworkInterface::Loopback:
        kind = QStringLiteral("回环");
        break;
    default:
        kind = QStringLiteral("其它");
        break;
    }
    return kind + QLatin1Char(' ') + QString::number(index);
}

QCoro::Task<QList<NetIf>> Diagnostics::interfaces() {
    QList<NetIf> list;
    try {
        QHash<int, int> listedOfType;
        // Numbering counts only adapters that are listed, per type. A Wi-Fi adapter with no usable
        // IPv4 address takes no number, so the next one listed is still "Wi-Fi 1".
        for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
            QList<QHostAddress> addresses;
            for (const QNetworkAddressEntry& entry : adapter.addressEntries())
                addresses.append(entry.ip());
            if (auto netIf = _netIf(QString(), addresses)) {
                netIf->name = _adapterName(adapter.type(), ++listedOfType[adapter.type()]);
                list.append(*netIf);
            }
        }
    } catch (const std::exception&) {
        list.clear();
    }
    co_return list;
}

QString Diagnostics::operatingSystem() {
#if defined(Q_OS_WIN)
    const QString family = QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    const QString family = QStringLiteral("linux");
#else
    const QString family = QSysInfo::kernelType();
#endif
    // Trimming drops the stray blanks left when the product name or kernel version is empty.
    const QString version = (QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelVersion());
    return family + QLatin1Char(' ') + version.trimmed();
}

QStringList Diagnostics::summarizeLog(const QStringList& input) {
    QStringList keysInOrder;
    QHash<QString, int> counts;
    int errorLines = 0;
    QStringList others;
    for (const QString& raw : input) {
        // The log was scrubbed when it was written, but the file may come from anywhere (an older
        // client, a hand edit): the report's promise must not depend on that.
        const std::optional<QString> line = LogScrub::line(raw);
        if (!line)
            continue;
        const qsizetype start = connectionErrorStart(*line);
        if (start < 0) {
            others.append(*line);
            continue;
        }
        const QString key = line->mid(start).trimmed();
        // A key's first appearance fixes its place in keysInOrder, which decides the order of keys
        // with equal counts.
        if (!counts.contains(key))
            keysInOrder.append(key);
        ++counts[key];
        ++errorLines;
    }
    QStringList out;
    // The error header and "其它日志：" appear only when at least one error line exists. With no errors
    // and no other lines the result is empty, and render prints "（没有日志）".
    if (errorLines > 0)
        out = summarizeErrors(keysInOrder, counts, errorLines);
    out += selectOthers(others);
    return out;
}

QString Diagnostics::render(const DiagnosticsInfo& info) {
    QStringList lines;
    lines.append(QStringLiteral("===== ") + info.product + QStringLiteral(" 诊断信息 ====="));
    const QDate date = info.generatedAt.date();
    const QTime time = info.generatedAt.time();
    // Built field by field with zero padding, e.g. 9:05:03 becomes "09:05:03".
    lines.append(QStringLiteral("生成时间：") + QString::number(date.year()) + QLatin1Char('-') +
                 twoDigits(date.month()) + QLatin1Char('-') + twoDigits(date.day()) + QLatin1Char(' ') +
                 twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
                 twoDigits(time.second()));
    lines.append(QStringLiteral("（不含账号、订阅地址、节点服务器地址和访问记录，可以直接发给客服）"));
    lines.append(QString());

    lines.append(QStringLiteral("[客户端]"));
    lines.append(QStringLiteral("版本：v") + info.version);
    lines.append(QStringLiteral("系统：") + info.os);
    lines.append(QStringLiteral("管理员权限：") +
                 (info.elevated ? QStringLiteral("是") : QStringLiteral("否")));
    lines.append(QString());

    lines.append(QStringLiteral("[连接]"));
    lines.append(QStringLiteral("状态：") + info.state);
    // Shown only when the optional holds a value, that is, while connected.
    if (info.connectedViaTun)
        lines.append(QStringLiteral("本次连接方式：") + (*info.connectedViaTun
                                                             ? QStringLiteral("TUN（虚拟网卡）")
                                                             : QStringLiteral("系统代理")));
    lines.append(QStringLiteral("TUN 设置：") + onOff(info.tun));
    lines.append(QStringLiteral("出站模式：") + info.mode);
    lines.append(QStringLiteral("允许局域网连接：") + onOff(info.allowLan));
    lines.append(QStringLiteral("虚拟地址段：") +
                 (info.fakeIp.isEmpty() ? QStringLiteral("默认（198.18.0.0/16）") : info.fakeIp));
    // A detail that is blank after trimming is left out; newlines become " / " so the error stays
    // on one report line before it is scrubbed.
    if (info.lastErrorDetail && !info.lastErrorDetail->trimmed().isEmpty()) {
        QString error = info.lastErrorDetail->trimmed();
        error.replace(QLatin1Char('\n'), QStringLiteral(" / "));
        lines.append(QStringLiteral("最近一次错误：") + LogScrub::text(error));
    }
    lines.append(QString());

    lines.append(QStringLiteral("[网卡]"));
    if (info.interfaces.isEmpty())
        lines.append(QStringLiteral("（没有读到）"));
    qsizetype tunCount = 0;
    for (const NetIf& netIf : info.interfaces) {
        const bool tun = netIf.looksLikeTun();
        tunCount += tun ? 1 : 0;
        lines.append(netIf.name + QStringLiteral("：") +
                     (netIf.addresses.isEmpty() ? QStringLiteral("无 IPv4 地址")
                                                : netIf.addresses.join(QStringLiteral(", "))) +
                     (tun ? QStringLiteral("  \u2190 虚拟网卡") : QString()));
    }
    if (tunCount > 1)
        lines.append(QStringLiteral("（有 ") + QString::number(tunCount) +
                     QStringLiteral(" 块虚拟网卡：可能同时开着别的代理软件的 TUN）"));
    lines.append(QString());

    lines.append(QStringLiteral("[内核日志（已脱敏）]"));
    const QStringList log = summarizeLog(info.logLines);
    if (log.isEmpty())
        lines.append(QStringLiteral("（没有日志）"));
    else
        lines += log;

    QString text;
    // Every line, the last one included, ends with "\n".
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    return text;
}
