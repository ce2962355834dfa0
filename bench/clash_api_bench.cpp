// ClashApi::getConnections turns the core's "/connections" reply into records, reading it with
// simdjson's on-demand parser. Its cost beyond what the library itself needs to go over those bytes
// should stay small: this compares parsing a 5,000-connection reply into records with a raw
// on-demand pass over the same body that reads every field the records are built from and builds
// nothing (target: parse within 2x the raw pass). The counters of BM_ParseConnections give that
// ratio, both sides measured in the same run.
#include <QByteArray>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <simdjson.h>

#include "connections_body.h"
#include "core/clash_api.h"
#include "core/controller_json.h"

namespace {

using ControllerJson::take;
namespace ondemand = simdjson::ondemand;

const QByteArray& body() {
    static const QByteArray b = bench_support::connectionsBody(5000);
    return b;
}

bool oneOf(ondemand::raw_json_string key, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&key](std::string_view name) { return key == name; });
}

// Every field a record is read from, read from the body by the library alone: the strings as
// views into the parser's buffer, the counters as integers. Members no record uses are left to the
// library's own skipping. The sum of lengths and counters keeps the reads from being optimised away.
std::size_t rawPass(ondemand::parser& parser, const QByteArray& text) {
    const simdjson::padded_string padded(text.constData(), static_cast<std::size_t>(text.size()));
    ondemand::document document = take(parser.iterate(padded));
    std::size_t sum = 0;
    ondemand::object root = take(document.get_object());
    for (auto rootItem : root) {
        ondemand::field rootField = take(std::move(rootItem));
        const ondemand::raw_json_string rootKey = rootField.key();
        if (oneOf(rootKey, {"uploadTotal", "downloadTotal"})) {
            sum += static_cast<std::size_t>(take(rootField.value().get_int64()));
            continue;
        }
        if (!(rootKey == "connections"))
            continue;
        ondemand::array connections = take(rootField.value().get_array());
        for (auto element : connections) {
            ondemand::object connection = take(take(std::move(element)).get_object());
            for (auto item : connection) {
                ondemand::field field = take(std::move(item));
                const ondemand::raw_json_string key = field.key();
                if (oneOf(key, {"id", "rule", "rulePayload", "start"})) {
                    sum += take(field.value().get_string()).size();
                } else if (oneOf(key, {"upload", "download"})) {
                    sum += static_cast<std::size_t>(take(field.value().get_int64()));
                } else if (key == "chains") {
                    ondemand::array chains = take(field.value().get_array());
                    for (auto hop : chains)
                        sum += take(take(std::move(hop)).get_string()).size();
                } else if (key == "metadata") {
                    ondemand::object metadata = take(field.value().get_object());
                    for (auto metaItem : metadata) {
                        ondemand::field member = take(std::move(metaItem));
                        if (oneOf(member.key(),
                                  {"host", "sniffHost", "destinationIP", "destinationPort", "network",
                                   "sourceIP", "sourcePort", "process", "processPath"}))
                            sum += take(member.value().get_string()).size();
                    }
                }
            }
        }
    }
    return sum;
}

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_RawOnDemandPass(benchmark::State& state) {
    const QByteArray& b = body();
    ondemand::parser parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(rawPass(parser, b));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
}

void BM_ParseConnections(benchmark::State& state) {
    const QByteArray& b = body();
    for (auto _ : state) {
        auto snapshot = ClashApi::parseConnections(b);
        benchmark::DoNotOptimize(snapshot);
        if (snapshot.connections.size() != 5000)
            state.SkipWithError("wrong number of connections");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
    // Both sides once more for the ratio: CPU time of the fastest of several runs each, taken in
    // turns so that both meet the same load of the machine.
    ondemand::parser parser;
    double raw = 1e9, parse = 1e9;
    for (int round = 0; round < 30; ++round) {
        double start = cpuSeconds();
        benchmark::DoNotOptimize(rawPass(parser, b));
        raw = std::min(raw, cpuSeconds() - start);
        start = cpuSeconds();
        benchmark::DoNotOptimize(ClashApi::parseConnections(b));
        parse = std::min(parse, cpuSeconds() - start);
    }
    state.counters["raw_ms"] = raw * 1000;
    state.counters["parse_ms"] = parse * 1000;
    state.counters["parse_over_raw"] = parse / raw;
    state.counters["body_MB"] = double(b.size()) / 1e6;
}

} // namespace

BENCHMARK(BM_RawOnDemandPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseConnections)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
