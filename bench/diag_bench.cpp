// Diagnostics report. A core left running for days can grow its log to many megabytes before the
// next start rotates it; copying the report must still feel instant. The summary reads only the tail
// of each log file (96 KiB), so its cost must not depend on the file's size: the 10 MB log should
// summarise about as fast as the 96 KiB one, well under a frame budget of a few milliseconds. The log
// view reads the same files' tail when it opens and then only what is added.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "core/core_manager.h"
#include "diag/diagnostics.h"
#include "diag/log_tail.h"

namespace {

// A core log of about `bytes` bytes in the client's short form: ordinary lines, connection errors
// over a few policies, some repeated warnings and a client note now and then.
QByteArray coreLog(qint64 bytes) {
    QByteArray log;
    log.reserve(bytes + 256);
    for (int i = 0; log.size() < bytes; ++i) {
        const QByteArray stamp = "2025-02-10 09:" + QByteArray::number(i / 60 % 60).rightJustified(2, '0') +
                                 ":" + QByteArray::number(i % 60).rightJustified(2, '0') + "+08:00 ";
        switch (i % 8) {
        case 0:
            log += "# 2025-02-10 09:00:00 +08:00 core started\n";
            break;
        case 1:
        case 2:
            log += stamp + "warning [TCP] dial Node-" + QByteArray::number(i % 13) + " → 超时\n";
            break;
        case 3:
            log += stamp + "warning [UDP] dial DIRECT → 域名解析失败\n";
            break;
        case 4:
            log += stamp + "info [TCP] 127.0.0.1:" + QByteArray::number(50000 + i % 1000) +
                   " --> <host>:443 match DomainSuffix(<host>) using Proxy[Node-" +
                   QByteArray::number(i % 13) + "]\n";
            break;
        default:
            log += stamp + "warning [Sniffer] sniff failed: unknown protocol " + QByteArray::number(i % 40) +
                   "\n";
            break;
        }
    }
    return log;
}

class LogDir {
public:
    explicit LogDir(qint64 bytes) {
        QDir().mkpath(_dir.filePath(QStringLiteral("logs")));
        QFile file(CoreManager::logFilePath(_dir.path()));
        if (file.open(QIODevice::WriteOnly))
            file.write(coreLog(bytes));
    }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
};

// Reading the tail and condensing it, as the report does, for a log of state.range(0) bytes.
void BM_SummarizeCoreLog(benchmark::State& state) {
    const LogDir dir(state.range(0));
    CoreManager manager;
    qsizetype lines = 0;
    for (auto _ : state) {
        const QStringList tail = manager.readLogTail(dir.path());
        const QStringList summary = Diagnostics::summarizeLog(tail);
        lines = tail.size();
        benchmark::DoNotOptimize(summary);
    }
    state.counters["tail_lines"] = static_cast<double>(lines);
    state.counters["file_MB"] = static_cast<double>(state.range(0)) / (1024.0 * 1024.0);
}

// Opening the log view: reading and scrubbing the tail (at most 256 KiB, 5,000 lines), for a log
// of state.range(0) bytes. The view opens on a click, so this should stay well under 100 ms.
void BM_LogViewOpen(benchmark::State& state) {
    const LogDir dir(state.range(0));
    const QString path = CoreManager::logFilePath(dir.path());
    qsizetype lines = 0;
    for (auto _ : state) {
        LogTail tail(path);
        tail.poll();
        lines = tail.lines().size();
        benchmark::DoNotOptimize(tail.lines());
    }
    state.counters["tail_lines"] = static_cast<double>(lines);
    state.counters["file_MB"] = static_cast<double>(state.range(0)) / (1024.0 * 1024.0);
}

// A poll of the open view when nothing changed: what the view costs every 500 ms while it is shown.
void BM_LogViewIdlePoll(benchmark::State& state) {
    const LogDir dir(10 * 1024 * 1024);
    LogTail tail(CoreManager::logFilePath(dir.path()));
    tail.poll();
    for (auto _ : state)
        benchmark::DoNotOptimize(tail.poll());
}

} // namespace

BENCHMARK(BM_LogViewOpen)->Arg(96 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogViewIdlePoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummarizeCoreLog)->Arg(96 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
