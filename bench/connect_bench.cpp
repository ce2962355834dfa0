// The client's own share of a connect for a 5,000-node subscription, in its parts: building the
// runtime profile, writing it, and steering the running core over REST (mode, node in the main
// group and GLOBAL, the other groups' choices, reading every group's member back). The core's own
// start-up is left out: a core simulator is started once and reused.
//
// Run: build/debug/bench/connect_bench (needs build/.../bin/karvi-core-sim).
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <optional>

#include "core/clash_api.h"
#include "core/ports.h"
#include "platform/atomic_file.h"
#include "profile/lan_bypass.h"
#include "profile/profile_patcher.h"

namespace {

// Runs a coroutine to completion on a local event loop; its exception is rethrown here.
template <typename T> T wait(QCoro::Task<T> task) {
    // The driver coroutine starts running at once; when the task completes without suspending,
    // `done` is already true and the loop is skipped, otherwise the driver quits the loop when it
    // finishes. The pointers it holds stay valid because this function does not return before
    // `done` is set.
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    auto drive = [](QCoro::Task<T> t, std::optional<T>* out, std::exception_ptr* error, bool* finished,
                    QEventLoop* l) -> QCoro::Task<void> {
        try {
            // std::optional holds the result, so T needs no default constructor.
            out->emplace(co_await std::move(t));
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
        l->quit();
    };
    // `running` keeps the driver's task object alive while the loop runs.
    auto running = drive(std::move(task), &result, &failure, &done, &loop);
    if (!done)
        loop.exec();
    // A failure is rethrown here, outside the coroutine, so callers can catch it as from a plain
    // call.
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// Wraps the void task into a Task<bool> so the template above applies, as std::optional<void>
// cannot exist.
void wait(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    wait(wrapped(std::move(task)));
}

// `nodes` shadowsocks proxies with non-ASCII names; group 0 lists every node, and group g lists 20
// names from index g × 10, e.g. group 3 gets nodes 30 to 49, so groups beyond nodes / 10 get an
// empty list.
QString subscription(int nodes, int groups) {
    QString yaml = QStringLiteral("mixed-port: 7890\nproxies:\n");
    QStringList names;
    for (int i = 0; i < nodes; ++i) {
        const QString name = QStringLiteral("节点 %1 IPLC").arg(i);
        // Names are quoted for the YAML flow list of the groups.
        names << u'"' + name + u'"';
        yaml +=
            QStringLiteral("  - {name: \"%1\", type: ss, server: 127.0.0.1, port: %2, cipher: aes-128-gcm, "
                           "password: x}\n")
                .arg(name)
                .arg(1000 + i % 50000);
    }
    yaml += QStringLiteral("proxy-groups:\n");
    for (int g = 0; g < groups; ++g)
        yaml += QStringLiteral("  - {name: \"Group %1\", type: select, proxies: [%2]}\n")
                    .arg(g)
                    .arg(g == 0 ? names.join(QStringLiteral(", "))
                                : names.mid(g * 10, 20).join(QStringLiteral(", ")));
    yaml += QStringLiteral("rules:\n  - DOMAIN-SUFFIX,example.com,Group 0\n  - MATCH,Group 0\n");
    return yaml;
}

// Built once and shared by every benchmark: profile built and written, core simulator started on
// it, and the REST API polled until it answers.
struct Fixture {
    QTemporaryDir dir;
    QByteArray text; // the cached subscription's bytes, as a connect reads them
    ProfileBuildOptions options;
    PatchedProfile built;
    QProcess core;
    std::unique_ptr<ClashApi> api;

    Fixture() {
        text = subscription(5000, 50).toUtf8();
        options.strictRoute = true;
        options.dropDnsListen = true;
        options.bypass = BypassPlan::build({}, {QStringLiteral("corp.example")}, true);
        options.controllerPort = wait(Ports::pickControllerPort());
        options.secret = QStringLiteral("0123456789abcdef0123456789abcdef");
        built = ProfilePatcher::build(text, {}, {}, 0, QStringLiteral("rule"), false, options);
        const QString path = dir.filePath(QStringLiteral("runtime.yaml"));
        writeFileAtomically(path, QByteArray::fromStdString(built.text));
        core.start(QStringLiteral(KARVI_BINARY_DIR "/bin/karvi-core-sim"),
                   {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"), path});
        core.waitForStarted();
        api = std::make_unique<ClashApi>(built.controller, built.secret);
        // Up to 200 pings 50 ms apart; if the core never answers, the constructor still returns
        // and the steering calls then throw.
        for (int i = 0; i < 200; ++i) {
            try {
                wait(api->ping());
                return;
            } catch (...) {
                // A nested event loop rather than a sleep, so Qt's events keep being delivered
                // during the pause.
                QEventLoop pause;
                QTimer::singleShot(50, &pause, &QEventLoop::quit);
                pause.exec();
            }
        }
    }
    // Kills the simulator and waits for it so the process is reaped before the temporary directory
    // goes.
    ~Fixture() {
        core.kill();
        core.waitForFinished();
    }
};

// A function-local static: the fixture is built on first use and destroyed at program exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ConnectBuildProfile(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto built = ProfilePatcher::build(f.text, {}, {}, 7890, QStringLiteral("rule"), false, f.options);
        benchmark::DoNotOptimize(built.text.size());
    }
}
BENCHMARK(BM_ConnectBuildProfile)->Unit(benchmark::kMillisecond);

void BM_ConnectWriteProfile(benchmark::State& state) {
    auto& f = fixture();
    // Converted once, outside the loop, so only the atomic write is timed.
    const QByteArray bytes = QByteArray::fromStdString(f.built.text);
    const QString path = f.dir.filePath(QStringLiteral("runtime-bench.yaml"));
    for (auto _ : state)
        benchmark::DoNotOptimize(writeFileAtomically(path, bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ConnectWriteProfile)->Unit(benchmark::kMillisecond);

void BM_ConnectSteering(benchmark::State& state) {
    auto& f = fixture();
    // value() gives an empty name when the profile has fewer than 43 nodes.
    const QString node = f.built.nodes.value(42);
    for (auto _ : state) {
        wait(f.api->setMode(QStringLiteral("rule")));
        wait(f.api->selectProxy(f.built.mainGroup, node));
        wait(f.api->selectProxy(QStringLiteral("GLOBAL"), node));
        // Groups 1 to 5 each get their first member chosen.
        for (int g = 1; g < 6; ++g)
            wait(f.api->selectProxy(QStringLiteral("Group %1").arg(g),
                                    f.built.groups.value(g).members.value(0)));
        // Reads back every group's selection, as a connect does after steering.
        auto selected = wait(f.api->getAllSelected());
        benchmark::DoNotOptimize(selected.size());
    }
}
BENCHMARK(BM_ConnectSteering)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // QProcess and the local event loops in wait() need the application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
