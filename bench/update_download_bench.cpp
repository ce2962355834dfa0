// Downloading a 200 MiB installer from karvi-panel-sim into the updates folder: throughput, and the
// client's peak resident memory before and after (the download streams to disk, so the peak should
// not grow with the installer's size).
//
// Run: build/debug/bench/update_download_bench (needs build/.../bin/karvi-panel-sim).
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

#include "update/update_installer.h"

namespace {

// 200 MiB, or 209,715,200 bytes: the simulator is told to serve an installer of this size, and
// each downloaded file must match it exactly.
constexpr qint64 installerSize = 200LL * 1024 * 1024;

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Reads the whole status text and takes the first line that begins with "field:" followed by a
    // kB count, so "VmHWM:   51200 kB" gives 50.0; -1 means the file could not be opened or the
    // field was absent.
    const QRegularExpression pattern(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                     QRegularExpression::MultilineOption);
    const auto match = pattern.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

QString obtainOnce(const UpdateInstaller& installer, const UpdateInfo& info) {
    std::optional<QString> path;
    std::exception_ptr failure;
    QEventLoop loop;
    // Awaits the installer's task, stores its result or its exception through the pointers, and
    // quits the loop in both cases.
    auto drive = [](QCoro::Task<QString> task, std::optional<QString>* out, std::exception_ptr* error,
                    QEventLoop* l) -> QCoro::Task<void> {
        try {
            out->emplace(co_await std::move(task));
        } catch (...) {
            *error = std::current_exception();
        }
        l->quit();
    };
    // `running` holds the coroutine's task until this function returns; the locals it writes to
    // live just as long.
    auto running = drive(installer.obtain(info, nullptr, {}), &path, &failure, &loop);
    // The task may finish before control comes back here, and a quit() made before exec() would
    // not end a later exec(), so the loop runs only while nothing is set.
    if (!path && !failure)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return *path;
}

struct Simulator {
    QProcess process;
    QString origin;

    Simulator() {
        process.start(QStringLiteral(KARVI_BINARY_DIR "/bin/karvi-panel-sim"),
                      {QStringLiteral("--port"), QStringLiteral("0")});
        process.waitForReadyRead(10000);
        const auto match = QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:\\d+"))
                               .match(QString::fromUtf8(process.readAll()));
        origin = match.captured(0);
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(origin + QStringLiteral("/sim/update")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // The constructor blocks until this configuration reply finishes, so every benchmark
        // iteration meets an already configured simulator.
        QNetworkReply* reply = manager.post(request, "{\"installer\":\"package\",\"installer_size\":" +
                                                         QByteArray::number(installerSize) + "}");
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
    }
    ~Simulator() {
        process.kill();
        process.waitForFinished();
    }
};

void BM_DownloadInstaller(benchmark::State& state) {
    Simulator sim;
    QTemporaryDir dir;
    UpdateInstaller::Options options;
    options.updatesDir = dir.filePath(QStringLiteral("updates"));
    const UpdateInstaller installer(options);
    UpdateInfo info;
    info.url = sim.origin + QStringLiteral("/download/karvi-setup.exe");
    info.version = QStringLiteral("1.0.19");

    // VmHWM is the peak resident size, which never falls, so the two counters show whether the
    // downloads raised the peak.
    const double peakBefore = statusMiB("VmHWM");
    for (auto _ : state) {
        const QString path = obtainOnce(installer, info);
        // The size check and the removal stay out of the timing, and each iteration starts with
        // the file gone.
        state.PauseTiming();
        if (QFile(path).size() != installerSize)
            state.SkipWithError("the installer arrived incomplete");
        QFile::remove(path);
        state.ResumeTiming();
    }
    // Bytes processed are iterations × installer size, from which the throughput is reported.
    state.SetBytesProcessed(state.iterations() * installerSize);
    state.counters["peak_rss_before_MiB"] = peakBefore;
    state.counters["peak_rss_after_MiB"] = statusMiB("VmHWM");
}
// Two iterations are fixed, each moving 200 MiB.
BENCHMARK(BM_DownloadInstaller)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    // The event loops and the network manager need the application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
