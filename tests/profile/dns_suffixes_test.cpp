/*
 * Tests DNS search-suffix detection. On Windows, reg queries of the Tcpip parameters and the DNS
 * client policy key run alongside a PowerShell adapter query, all answered by a fake process
 * runner with set delays. On other systems the suffixes come from a resolv.conf file. Results are
 * lowercased without the trailing dot, duplicates are dropped, and "printer" is left out in both
 * paths while "lan" and "home" are kept.
 */
#include <gtest/gtest.h>

#include "fake_process_runner.h"
#include "platform/windows_tools.h"
#include "profile/dns_suffixes.h"
#include "run_task.h"
#include "temp_data_dir.h"

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

// The key queried for Domain, NV Domain, SearchList and DhcpDomain.
const QString tcpip = QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters");

// Builds output in reg query's layout: the full key name, then an indented name, type and data
// separated by four spaces.
QByteArray regValue(const char* name, const char* type, const char* data) {
    return QByteArray(
               "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\r\n    ") +
           name + "    " + type + "    " + data + "\r\n\r\n";
}

TEST(DnsSuffixes, WindowsQueriesRunTogetherAndAreFiltered) {
    auto runner = std::make_shared<FakeProcessRunner>();
    const auto query = [&](const char* value) {
        return QStringList{QStringLiteral("query"), tcpip, QStringLiteral("/v"), QString::fromLatin1(value)};
    };
    runner->on(WindowsTools::reg(), query("Domain"),
               FakeProcessRunner::exited(0, regValue("Domain", "REG_SZ", "Corp.Example.")), 50ms);
    // Exit code 1 from reg means its output is ignored, so ignored.example never appears.
    runner->on(WindowsTools::reg(), query("NV Domain"),
               FakeProcessRunner::exited(1, regValue("NV Domain", "REG_SZ", "ignored.example")));
    runner->on(
        WindowsTools::reg(), query("SearchList"),
        FakeProcessRunner::exited(0, regValue("SearchList", "REG_SZ", "a.example,b.example corp.example")),
        50ms);
    runner->on(WindowsTools::reg(), query("DhcpDomain"),
               FakeProcessRunner::exited(0, regValue("DhcpDomain", "REG_MULTI_SZ", "lan\\0home\\0printer")),
               50ms);
    // The policy reply arrives after 4 s, past the 3 s limit each reg call gets, so policy.example
    // is dropped.
    runner->on(WindowsTools::reg(),
               {QStringLiteral("query"),
                QStringLiteral("HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient")},
               FakeProcessRunner::exited(0, regValue("SearchList", "REG_SZ", "policy.example")),
               4s); // beyond 3 s
    // PowerShell's output is still read though it exits with 1, which is where wifi.example comes
    // from.
    runner->on(WindowsTools::powershell(), {QStringLiteral("-NoProfile"), QStringLiteral("-Command")},
               FakeProcessRunner::exited(1, "    Suffix    REG_SZ    wifi.example\r\n"), 50ms);

    const QStringList suffixes = runTask(LanBypass::detectWindowsDnsSuffixes(runner), 20s);
    // SearchList is split on commas and blanks, and REG_MULTI_SZ on the \0 separators.
    // corp.example from SearchList repeats Domain and appears once.
    EXPECT_EQ(suffixes, (QStringList{QStringLiteral("corp.example"), QStringLiteral("a.example"),
                                     QStringLiteral("b.example"), QStringLiteral("lan"),
                                     QStringLiteral("home"), QStringLiteral("wifi.example")}));
    ASSERT_EQ(runner->calls.size(), 6);
    for (const auto& call : runner->calls)
        EXPECT_EQ(call.timeout, call.program == WindowsTools::powershell() ? 8000ms : 3000ms);
    EXPECT_TRUE(runner->callsOf(WindowsTools::powershell())[0].arguments.value(2).startsWith(
        QStringLiteral("Get-NetAdapter | Where-Object Status -eq 'Up' | Get-DnsClient")));
}

TEST(DnsSuffixes, NothingAvailableGivesNothing) {
    // A resolv.conf that does not exist also gives an empty list.
    auto runner = std::make_shared<FakeProcessRunner>(); // every tool "cannot be started"
    EXPECT_TRUE(runTask(LanBypass::detectWindowsDnsSuffixes(runner)).isEmpty());
    EXPECT_TRUE(LanBypass::detectResolvConfSuffixes(QStringLiteral("/nonexistent/resolv.conf")).isEmpty());
}

TEST(DnsSuffixes, ResolvConfSearchAndDomainLines) {
    TempDataDir dir;
    // Only "domain" and "search" lines count; text after "#" and the "searchx" line are ignored.
    QByteArray conf = "# generated\nnameserver 10.0.0.1\ndomain Office.Example.\nsearch corp.example lan "
                      "printer # comment\n"
                      "options ndots:2\nsearchx not.this\n";
    for (int i = 0; i < 20; ++i)
        conf += "search s" + QByteArray::number(i) + ".example\n";
    dir.write(QStringLiteral("resolv.conf"), conf);
    const QStringList suffixes =
        LanBypass::detectResolvConfSuffixes(dir.filePath(QStringLiteral("resolv.conf")));
    // There are 23 candidates but the list stops at 16: office, corp and lan, then s0 to s12.
    ASSERT_EQ(suffixes.size(), 16);
    EXPECT_EQ(suffixes.mid(0, 4),
              (QStringList{QStringLiteral("office.example"), QStringLiteral("corp.example"),
                           QStringLiteral("lan"), QStringLiteral("s0.example")}));
    EXPECT_FALSE(suffixes.contains(QStringLiteral("printer"))); // single label, not a LAN suffix
}

} // namespace
