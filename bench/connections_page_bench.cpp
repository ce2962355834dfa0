// The connections page's model applying one poll of 5,000 connections, against the cost of parsing
// the same "/connections" body (ClashApi::parseConnections), which every poll pays anyway. Target,
// in a Release build: a steady poll applied in at most half the parse time.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "connections_body.h"
#include "core/clash_api.h"
#include "ui/connections/connections_model.h"

namespace {

constexpr int kConnections = 5000;

const QByteArray& body() {
    static const QByteArray b = bench_support::connectionsBody(kConnections);
    return b;
}

// Two polls of the same connections, the second with grown counters.
const std::pair<ConnectionsSnapshot, ConnectionsSnapshot>& polls() {
    static const auto p = [] {
        ConnectionsSnapshot first = ClashApi::parseConnections(body());
        ConnectionsSnapshot second = first;
        for (ConnectionInfo& c : second.connections) {
            c.download += 1500;
            c.upload += 300;
        }
        return std::make_pair(first, second);
    }();
    return p;
}

void BM_ParseConnections(benchmark::State& state) {
    for (auto _ : state) {
        ConnectionsSnapshot snapshot = ClashApi::parseConnections(body());
        benchmark::DoNotOptimize(snapshot);
    }
}

// A poll of the same 5,000 connections with new counters: every row updated in place.
void BM_ApplySteadyPoll(benchmark::State& state) {
    ConnectionsModel model;
    ConnectionsFilter filtered(&model);
    if (state.range(0))
        filtered.setQuery(QStringLiteral("tokyo 03"));
    model.apply(polls().first);
    bool flip = false;
    for (auto _ : state) {
        model.apply(flip ? polls().first : polls().second);
        flip = !flip;
    }
    if (model.rowCount() != kConnections)
        state.SkipWithError("rows lost");
}

// The first poll: 5,000 rows inserted into an empty list.
void BM_ApplyFirstPoll(benchmark::State& state) {
    ConnectionsModel model;
    for (auto _ : state) {
        state.PauseTiming();
        model.clear();
        state.ResumeTiming();
        model.apply(polls().first);
    }
}

// One connection in ten closed and as many new ones opened since the last poll.
void BM_ApplyChurnPoll(benchmark::State& state) {
    ConnectionsSnapshot churned = polls().second;
    for (int i = 0; i < churned.connections.size(); i += 10)
        churned.connections[i].id += QStringLiteral("-new");
    ConnectionsModel model;
    bool flip = false;
    model.apply(polls().first);
    for (auto _ : state) {
        model.apply(flip ? polls().first : churned);
        flip = !flip;
    }
}

BENCHMARK(BM_ParseConnections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplySteadyPoll)->Arg(0)->Arg(1)->ArgNames({"filtered"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFirstPoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyChurnPoll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
