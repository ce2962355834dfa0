/*
 * Collects the DNS suffixes of the machine's networks and hands the raw words to filterSuffixes.
 * On Windows, four Tcpip values and one policy value are read with reg, and adapter suffixes with
 * PowerShell, all through the given ProcessRunner; every output goes through parseRegValues.
 * Elsewhere the search and domain lines of a resolv.conf file are read. A process that fails,
 * times out or never starts contributes an empty text, so the detection itself has no failure
 * path.
 */
#include "profile/dns_suffixes.h"

#include <QFile>
#include <QRegularExpression>

#include "platform/process_runner.h"
#include "platform/windows_tools.h"
#include "profile/lan_bypass.h"

using namespace std::chrono_literals;

namespace LanBypass {

namespace {

// Prints each suffix of an adapter that is up in the shape of a reg query line, so parseRegValues
// reads PowerShell's output with the same pattern as reg's.
const QString powershellScript = QStringLiteral(
    "Get-NetAdapter | Where-Object Status -eq 'Up' | Get-DnsClient | ForEach-Object { if "
    "($_.ConnectionSpecificSuffix) { '    Suffix    REG_SZ    ' + $_.ConnectionSpecificSuffix } }");

// One registry value; the output only counts when reg says the value exists (exit code 0).
QCoro::Task<QString> regOutput(std::shared_ptr<ProcessRunner> runner, QStringList arguments) {
    const ProcessResult result = co_await runner->run(WindowsTools::reg(), arguments, 3s);
    co_return result.succeeded() ? QString::fromLocal8Bit(result.standardOutput) : QString();
}

// PowerShell's output counts whatever its exit code, unless it ran out of time or never started.
QCoro::Task<QString> powershellOutput(std::shared_ptr<ProcessRunner> runner, QStringList arguments) {
    const ProcessResult result = co_await runner->run(WindowsTools::powershell(), arguments, 8s);
    co_return result.started && !result.timedOut ? QString::fromLocal8Bit(result.standardOutput) : QString();
}

} // namespace

QCoro::Task<QStringList> detectWindowsDnsSuffixes(std::shared_ptr<ProcessRunner> runner) {
    const QString tcpip = QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters");
    const QString policy = QStringLiteral("HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient");
    const QString v = QStringLiteral("/v");
    const QString query = QStringLiteral("query");
    // All six start at once; the detection takes as long as the slowest.
    std::vector<QCoro::Task<QString>> runs;
    const QStringList tcpipValues{QStringLiteral("Domain"), QStringLiteral("NV Domain"),
                                  QStringLiteral("SearchList"), QStringLiteral("DhcpDomain")};
    const QStringList powershellArguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                          powershellScript};
    for (const QString& name : tcpipValues) {
        runs.push_back(regOutput(runner, QStringList{query, tcpip, v, name}));
    }
    // The policy key is queried for SearchList alone.
    runs.push_back(regOutput(runner, QStringList{query, policy, v, tcpipValues[2]}));
    runs.push_back(powershellOutput(runner, powershellArguments));
    // Outputs are awaited in launch order, so the words come as Domain, NV Domain, SearchList,
    // DhcpDomain, policy SearchList, adapters, and filterSuffixes keeps the first 16 distinct ones
    // in that order.
    QStringList raw;
    for (auto& run : runs)
        raw += parseRegValues(co_await std::move(run));
    co_return filterSuffixes(raw);
}

QStringList resolvConfSuffixes(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList raw;
    // A line contributes only when its first word is search or domain and at least one word
    // follows; "search corp.example lan # x" gives corp.example and lan.
    for (const QString& line : text.split(u'\n')) {
        const QStringList words = line.trimmed().split(whiteSpace, Qt::SkipEmptyParts);
        if (words.size() < 2 ||
            (words[0] != QStringLiteral("search") && words[0] != QStringLiteral("domain")))
            continue;
        for (const QString& word : words.mid(1)) {
            if (word.startsWith(u'#') || word.startsWith(u';'))
                break; // a trailing comment
            raw << word;
        }
    }
    return raw;
}

QStringList detectResolvConfSuffixes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 1 MiB of the file is read; a file that cannot be opened gives no suffixes.
    return filterSuffixes(resolvConfSuffixes(QString::fromUtf8(file.read(1 << 20))));
}

QCoro::Task<QStringList> detectDnsSuffixes(std::shared_ptr<ProcessRunner> runner) {
#ifdef Q_OS_WIN
    co_return co_await detectWindowsDnsSuffixes(std::move(runner));
#else
    Q_UNUSED(runner);
    co_return detectResolvConfSuffixes();
#endif
}

} // namespace LanBypass
