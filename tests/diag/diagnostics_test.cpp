/*
 * Tests the static helpers of Diagnostics directly, without a controller. summarizeLog condenses
 * log lines into a counted connection-error section followed by the newest distinct other lines.
 * render turns a DiagnosticsInfo into report text. _netIf, _adapterName and interfaces build the
 * adapter list. Fixture logs are read as line lists, and render output is split after checking its
 * final newline. The tests pin the limits (eight error keys, thirty messages, six client notes),
 * how error keys are extracted, the scrubbing done on the way, and where optional report lines
 * sit.
 */
#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include "diag/diagnostics.h"
#include "run_task.h"

namespace {

// Uses EXPECT rather than ASSERT, so a missing fixture is recorded as a failure and the test
// continues with whatever was read. One trailing empty piece is dropped, as in linesOf.
QStringList logFixture(const char* name) {
    QFile file(QStringLiteral(KARVI_FIXTURES_DIR "/diag/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Unlike logFixture, this drops the last piece unconditionally; the EXPECT beforehand makes sure
// that piece is the empty one after the final newline.
QStringList reportLines(const QString& report) {
    QStringList lines = report.split(QLatin1Char('\n'));
    EXPECT_TRUE(report.endsWith(QLatin1Char('\n')));
    lines.removeLast();
    return lines;
}

// --- summarizeLog -------------------------------------------------------------------------------

TEST(DiagnosticsSummarizeLog, TopEightErrorKeysCountedAndDirectHinted) {
    // Node-k fails k+1 times (k = 1..9), DIRECT once: ten keys, 55 error lines.
    const QStringList summary = Diagnostics::summarizeLog(logFixture("ten_error_keys.log"));
    // The header counts every error line, even though only eight keys are listed: 2+3+…+10 = 54
    // node lines plus 1 DIRECT gives 55. Keys appear by descending count, so Node-1 (2 lines) and
    // DIRECT (1 line) fall out.
    const QStringList expected{
        QStringLiteral("连接错误 55 条（按 策略 → 错误类型 计数）："),
        QStringLiteral("  [TCP] dial Node-9 → 超时 ×10"),
        QStringLiteral("  [TCP] dial Node-8 → 超时 ×9"),
        QStringLiteral("  [TCP] dial Node-7 → 超时 ×8"),
        QStringLiteral("  [TCP] dial Node-6 → 超时 ×7"),
        QStringLiteral("  [TCP] dial Node-5 → 超时 ×6"),
        QStringLiteral("  [TCP] dial Node-4 → 超时 ×5"),
        QStringLiteral("  [TCP] dial Node-3 → 超时 ×4"),
        QStringLiteral("  [TCP] dial Node-2 → 超时 ×3"),
        // DIRECT is not among the eight, but it still earns the hint.
        QStringLiteral("  （DIRECT 是直连流量：目标服务器本身连不上，与节点无关）"),
        QStringLiteral("其它日志："),
        QStringLiteral("2025-02-10 09:00:01+08:00 info Start initial configuration in progress"),
        QStringLiteral("2025-02-10 09:00:29+08:00 info Mixed(http+socks) proxy listening at: 127.0.0.1:7689"),
    };
    EXPECT_EQ(summary, expected);
}

// Only the first and last fixture lines remain, which shows the repeats are collapsed into one
// entry placed where the newest copy was.
TEST(DiagnosticsSummarizeLog, RepeatedWarningShownOnceAtItsNewestOccurrence) {
    const QStringList log = logFixture("repeated_warning.log");
    ASSERT_EQ(log.size(), 51);
    EXPECT_EQ(Diagnostics::summarizeLog(log), QStringList({log.first(), log.last()}));
}

TEST(DiagnosticsSummarizeLog, OnlyTheNewestSixClientNotes) {
    // Notes 1-4 are older than the newest six and go; the core line between the notes stays.
    const QStringList expected{
        QStringLiteral("# 2025-02-10 09:30:05 +08:00 note 5"),
        QStringLiteral("2025-02-10 09:30:05+08:00 info Start initial configuration in progress"),
        QStringLiteral("# 2025-02-10 09:30:06 +08:00 note 6"),
        QStringLiteral("# 2025-02-10 09:30:07 +08:00 note 7"),
        QStringLiteral("# 2025-02-10 09:30:08 +08:00 note 8"),
        QStringLiteral("# 2025-02-10 09:30:09 +08:00 note 9"),
        QStringLiteral("# 2025-02-10 09:30:10 +08:00 note 10"),
    };
    EXPECT_EQ(Diagnostics::summarizeLog(logFixture("client_notes.log")), expected);
}

// Seconds are zero-padded to two digits. With 40 distinct lines and no error key, the last 30
// (messages 10 to 39) remain in order, with no header.
TEST(DiagnosticsSummarizeLog, AtMostThirtyDistinctMessagesTheNewest) {
    QStringList log;
    for (int i = 0; i < 40; ++i)
        log.append(QStringLiteral("2025-02-10 09:00:%1+08:00 info message %2")
                       .arg(i, 2, 10, QLatin1Char('0'))
                       .arg(i));
    EXPECT_EQ(Diagnostics::summarizeLog(log), log.mid(10));
}

TEST(DiagnosticsSummarizeLog, EmptyAndBlankLogsGiveNothing) {
    // Empty, whitespace-only and lone carriage-return lines are ignored entirely, so no heading is
    // produced either.
    EXPECT_TRUE(Diagnostics::summarizeLog(logFixture("empty.log")).isEmpty());
    EXPECT_TRUE(Diagnostics::summarizeLog({QStringLiteral(""), QStringLiteral("  \t"), QStringLiteral("\r")})
                    .isEmpty());
}

TEST(DiagnosticsSummarizeLog, ErrorKeys) {
    const struct {
        QString line;
        std::optional<QString> key; // none: not a connection error
    } cases[] = {
        // Time and level go; the key starts at the bracketed network.
        {QStringLiteral("2025-02-10 09:00:01+08:00 warning [TCP] dial Proxy → 超时"),
         QStringLiteral("[TCP] dial Proxy → 超时")},
        // Without a bracket the key starts at "dial"; DIRECT is still recognised.
        {QStringLiteral("2025-02-10 09:00:01+08:00 warning dial DIRECT → 超时"),
         QStringLiteral("dial DIRECT → 超时")},
        // " dial " at the very start, or no arrow: an ordinary line.
        {QStringLiteral(" dial Proxy → 超时 x"), std::nullopt},
        {QStringLiteral("2025-02-10 09:00:01+08:00 info [TCP] dial Proxy ok"), std::nullopt},
    };
    // A non-error line gives exactly one output line, so the "other logs" heading appears only
    // alongside an error section. An error gives at least header, key line and heading, and the
    // heading stays last even when nothing follows it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const QStringList summary = Diagnostics::summarizeLog({c.line});
        if (!c.key) {
            ASSERT_EQ(summary.size(), 1);
            EXPECT_FALSE(summary.first().startsWith(QStringLiteral("连接错误")));
            continue;
        }
        ASSERT_GE(summary.size(), 3);
        EXPECT_EQ(summary.at(1), QStringLiteral("  ") + *c.key + QStringLiteral(" ×1"));
        EXPECT_EQ(
            summary.contains(QStringLiteral("  （DIRECT 是直连流量：目标服务器本身连不上，与节点无关）")),
            c.key->contains(QStringLiteral("DIRECT")));
        EXPECT_EQ(summary.last(), QStringLiteral("其它日志："));
    }
}

// The raw key=value line is reduced to the same key form: the rule match, the endpoints and the
// dialed address go, and "i/o timeout" maps to the timeout category. In the short-form line the
// whole URL, query included, becomes <url>.
TEST(DiagnosticsSummarizeLog, RawCoreLinesAreScrubbedOnTheWay) {
    const QStringList summary = Diagnostics::summarizeLog({
        QStringLiteral(
            R"(time="2025-02-10T09:30:01.1+08:00" level=warning msg="[TCP] dial Proxy (match Match) 127.0.0.1:5 --> www.example.com:443 error: dial tcp 203.0.113.7:8388: i/o timeout")"),
        QStringLiteral("2025-02-10 09:30:02+08:00 error fetch https://sub.example.com/s?token=abc failed"),
    });
    EXPECT_EQ(summary, QStringList({
                           QStringLiteral("连接错误 1 条（按 策略 → 错误类型 计数）："),
                           QStringLiteral("  [TCP] dial Proxy → 超时 ×1"),
                           QStringLiteral("其它日志："),
                           QStringLiteral("2025-02-10 09:30:02+08:00 error fetch <url> failed"),
                       }));
}

// --- render -------------------------------------------------------------------------------------

DiagnosticsInfo baseInfo() {
    // The three-digit year shows the time is printed without padding the year to four digits: it
    // renders as 987-01-02 03:04:05.
    DiagnosticsInfo info;
    info.product = QStringLiteral("Karvi");
    info.version = QStringLiteral("1.0.18");
    info.os = QStringLiteral("linux Test OS 1");
    info.state = QStringLiteral("未连接");
    info.mode = QStringLiteral("rule");
    info.generatedAt = QDateTime(QDate(987, 1, 2), QTime(3, 4, 5));
    return info;
}

TEST(DiagnosticsRender, EmptyMachineAndLog) {
    // With nothing else set, every optional line is absent, and TUN, LAN and admin show their off
    // and no forms.
    const QStringList lines = reportLines(Diagnostics::render(baseInfo()));
    const QStringList expected{
        QStringLiteral("===== Karvi 诊断信息 ====="),
        QStringLiteral("生成时间：987-01-02 03:04:05"),
        QStringLiteral("（不含账号、订阅地址、节点服务器地址和访问记录，可以直接发给客服）"),
        QString(),
        QStringLiteral("[客户端]"),
        QStringLiteral("版本：v1.0.18"),
        QStringLiteral("系统：linux Test OS 1"),
        QStringLiteral("管理员权限：否"),
        QString(),
        QStringLiteral("[连接]"),
        QStringLiteral("状态：未连接"),
        QStringLiteral("TUN 设置：关"),
        QStringLiteral("出站模式：rule"),
        QStringLiteral("允许局域网连接：关"),
        QStringLiteral("虚拟地址段：默认（198.18.0.0/16）"),
        QString(),
        QStringLiteral("[网卡]"),
        QStringLiteral("（没有读到）"),
        QString(),
        QStringLiteral("[内核日志（已脱敏）]"),
        QStringLiteral("（没有日志）"),
    };
    EXPECT_EQ(lines, expected);
}

// The method line appears only when connectedViaTun has a value. A whitespace-only error gives no
// line. A multi-line error is trimmed per line, its empty lines are dropped and the rest are
// joined with " / ". Addresses are scrubbed: "[2001:db8::1]:443" becomes "<ip6>:443".
TEST(DiagnosticsRender, ConnectionLinesAndLastError) {
    const struct {
        const char* name;
        std::optional<bool> viaTun;
        std::optional<QString> error;
        std::optional<QString> methodLine; // none: absent
        std::optional<QString> errorLine;  // none: absent
    } cases[] = {
        {"tun", true, std::nullopt, QStringLiteral("本次连接方式：TUN（虚拟网卡）"), std::nullopt},
        {"system_proxy", false, std::nullopt, QStringLiteral("本次连接方式：系统代理"), std::nullopt},
        {"blank_error", std::nullopt, QStringLiteral(" \n\t "), std::nullopt, std::nullopt},
        {"multi_line_error", std::nullopt,
         QStringLiteral("\n core failed to start:\ndial 8.8.8.8:53 and [2001:db8::1]:443\nbye  \n"),
         std::nullopt,
         QStringLiteral("最近一次错误：core failed to start: / dial <ip>:53 and <ip6>:443 / bye")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsInfo info = baseInfo();
        info.connectedViaTun = c.viaTun;
        info.lastErrorDetail = c.error;
        const QStringList lines = reportLines(Diagnostics::render(info));
        // The index must be above zero because the title comes first.
        const qsizetype state = lines.indexOf(QStringLiteral("状态：未连接"));
        ASSERT_GT(state, 0);
        // The optional lines sit right after the state line and right after the fake-IP line.
        EXPECT_EQ(lines.at(state + 1).startsWith(QStringLiteral("本次连接方式：")), c.methodLine.has_value());
        if (c.methodLine) {
            EXPECT_EQ(lines.at(state + 1), *c.methodLine);
        }
        // The fake-IP line ends the fixed part of the section: an error line follows it directly,
        // and otherwise the blank separator does.
        const qsizetype fakeIp = lines.indexOf(QStringLiteral("虚拟地址段：默认（198.18.0.0/16）"));
        ASSERT_GT(fakeIp, state);
        if (c.errorLine)
            EXPECT_EQ(lines.at(fakeIp + 1), *c.errorLine);
        else
            EXPECT_EQ(lines.at(fakeIp + 1), QString());
    }
}

// Adapters with an address in 198.18.x or 198.19.x get the virtual-adapter mark, but not
// 198.20.0.1. The count line appears only with two or more marked adapters. An adapter without
// addresses shows the no-IPv4 text, and addresses are joined with ", ".
TEST(DiagnosticsRender, AdaptersWithTunHintAndCount) {
    const struct {
        const char* name;
        QList<NetIf> adapters;
        QStringList expected; // the lines of the adapter section
    } cases[] = {
        {"two_tun_adapters",
         {NetIf{QStringLiteral("eth0"), {QStringLiteral("192.168.1.2"), QStringLiteral("<ip>")}},
          NetIf{QStringLiteral("Meta"), {QStringLiteral("198.18.0.1")}},
          NetIf{QStringLiteral("other"), {QStringLiteral("10.0.0.1"), QStringLiteral("198.19.255.2")}}},
         {QStringLiteral("eth0：192.168.1.2, <ip>"), QStringLiteral("Meta：198.18.0.1  ← 虚拟网卡"),
          QStringLiteral("other：10.0.0.1, 198.19.255.2  ← 虚拟网卡"),
          QStringLiteral("（有 2 块虚拟网卡：可能同时开着别的代理软件的 TUN）")}},
        {"one_tun_no_count",
         {NetIf{QStringLiteral("Meta"), {QStringLiteral("198.18.0.1")}},
          NetIf{QStringLiteral("wg0"), {QStringLiteral("198.20.0.1")}}, NetIf{QStringLiteral("down"), {}}},
         {QStringLiteral("Meta：198.18.0.1  ← 虚拟网卡"), QStringLiteral("wg0：198.20.0.1"),
          QStringLiteral("down：无 IPv4 地址")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsInfo info = baseInfo();
        info.interfaces = c.adapters;
        const QStringList lines = reportLines(Diagnostics::render(info));
        const qsizetype header = lines.indexOf(QStringLiteral("[网卡]"));
        ASSERT_GT(header, 0);
        // The extra expected empty line shows the section ends right after the listed lines.
        EXPECT_EQ(lines.mid(header + 1, c.expected.size() + 1), c.expected + QStringList{QString()});
    }
}

// --- adapters -----------------------------------------------------------------------------------

TEST(DiagnosticsInterfaces, OnlyIpv4WithoutLoopbackOrLinkLocalScrubbed) {
    const auto netIf = Diagnostics::_netIf(
        QStringLiteral("Wi-Fi"),
        {QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("169.254.10.1")),
         QHostAddress(QStringLiteral("fe80::1")), QHostAddress(QStringLiteral("2001:db8::5")),
         QHostAddress(QStringLiteral("192.168.0.7")), QHostAddress(QStringLiteral("203.0.113.9"))});
    ASSERT_TRUE(netIf);
    EXPECT_EQ(netIf->name, QStringLiteral("Wi-Fi"));
    EXPECT_EQ(netIf->addresses, QStringList({QStringLiteral("192.168.0.7"), QStringLiteral("<ip>")}));

    // Nothing but loopback, link-local and IPv6: not listed.
    EXPECT_FALSE(Diagnostics::_netIf(QStringLiteral("lo"), {QHostAddress(QStringLiteral("127.0.0.1")),
                                                            QHostAddress(QStringLiteral("::1"))}));
    EXPECT_FALSE(Diagnostics::_netIf(QStringLiteral("empty"), {}));
}

// Types without a label of their own, such as Unknown and CanBus, get the "other" label, and the
// index is used exactly as given.
TEST(DiagnosticsInterfaces, NeutralNamesByKindAndNumber) {
    const struct {
        QNetworkInterface::InterfaceType type;
        int index;
        const char* expected;
    } cases[] = {
        {QNetworkInterface::Ethernet, 1, "以太网 1"}, {QNetworkInterface::Wifi, 2, "Wi-Fi 2"},
        {QNetworkInterface::Virtual, 1, "虚拟 1"},    {QNetworkInterface::Ppp, 1, "拨号 1"},
        {QNetworkInterface::Unknown, 3, "其它 3"},    {QNetworkInterface::CanBus, 1, "其它 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Diagnostics::_adapterName(c.type, c.index), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(DiagnosticsInterfaces, MachineListingHasNoLoopbackNorSystemNames) {
    // The real listing: whatever this machine has, loopback never shows, every entry has an address,
    // and no entry carries the name the system gives the adapter (it may be the user's, or embed a MAC).
    QStringList systemNames;
    // Both the system name and the human-readable name are collected, so neither may appear as a
    // listed name.
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces())
        systemNames << adapter.name() << adapter.humanReadableName();
    // Anchored, so the whole name must be one of the labels, a space and a number with no leading
    // zero.
    static const QRegularExpression neutral(QRegularExpression::anchoredPattern(
        QStringLiteral("(以太网|Wi-Fi|虚拟|拨号|回环|其它) [1-9][0-9]*")));
    // Runs against the real machine, so the list varies between machines; every check is per
    // entry, and an empty list passes.
    const QList<NetIf> adapters = test_support::runTask(Diagnostics::interfaces());
    QSet<QString> names;
    for (const NetIf& netIf : adapters) {
        EXPECT_FALSE(netIf.addresses.isEmpty()) << netIf.name.toStdString();
        EXPECT_FALSE(netIf.addresses.contains(QStringLiteral("127.0.0.1"))) << netIf.name.toStdString();
        EXPECT_TRUE(neutral.match(netIf.name).hasMatch()) << netIf.name.toStdString();
        EXPECT_FALSE(systemNames.contains(netIf.name)) << netIf.name.toStdString();
        names.insert(netIf.name);
    }
    // The set being as large as the list means no two entries share a name, so numbering keeps
    // every adapter distinct.
    EXPECT_EQ(names.size(), adapters.size()); // each numbered apart
}

} // namespace
