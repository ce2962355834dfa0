// ClashApi::getConnections turns the core's "/connections" reply into records. Its cost beyond the
// JSON parse itself should stay small: this compares parsing a 5,000-connection reply into records
// with parsing the same body alone with the JSON library (target: within 1.3x).
#include <QByteArray>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "connections_body.h"
#include "core/clash_api.h"

namespace {

const QByteArray& body() {
    static const QByteArray b = bench_support::connectionsBody(5000);
    return b;
}

void JsonParseOnly(benchmark::State& state) {
    const QByteArray& b = body();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(b.constData(), b.constData() + b.size());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
}

void ClashApiParseConnections(benchmark::State& state) {
    const QByteArray& b = body();
    for (auto _ : state) {
        auto snapshot = ClashApi::parseConnections(b);
        benchmark::DoNotOptimize(snapshot);
        if (snapshot.connections.size() != 5000)
            state.SkipWithError("wrong number of connections");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
}

} // namespace

BENCHMARK(JsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ClashApiParseConnections)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
