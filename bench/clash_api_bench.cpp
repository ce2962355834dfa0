// ClashApi::getConnections turns the core's "/connections" reply into records. Its cost beyond the
// JSON parse itself should stay small: this compares parsing a 5,000-connection reply into records
// with parsing the same body alone with the JSON library (target: within 1.3x).
#include <QByteArray>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/clash_api.h"

namespace {

QByteArray connectionsBody(int count) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        nlohmann::ordered_json meta = {{"network", i % 5 ? "tcp" : "udp"},
                                       {"type", "HTTPS"},
                                       {"sourceIP", "127.0.0.1"},
                                       {"destinationIP", "93.184.215." + std::to_string(i % 250)},
                                       {"sourceGeoIP", nullptr},
                                       {"destinationGeoIP", nullptr},
                                       {"sourceIPASN", ""},
                                       {"destinationIPASN", ""},
                                       {"sourcePort", std::to_string(40000 + i % 20000)},
                                       {"destinationPort", "443"},
                                       {"inboundIP", "127.0.0.1"},
                                       {"inboundPort", "7890"},
                                       {"inboundName", "DEFAULT-MIXED"},
                                       {"inboundUser", ""},
                                       {"host", "host" + n + ".example.com"},
                                       {"dnsMode", "normal"},
                                       {"uid", 0},
                                       {"process", ""},
                                       {"processPath", ""},
                                       {"specialProxy", ""},
                                       {"specialRules", ""},
                                       {"remoteDestination", "203.0.113.7"},
                                       {"dscp", 0},
                                       {"sniffHost", ""}};
        list.push_back(
            {{"id", "7c9e6679-7425-40de-944b-" + std::string(12 - std::min<size_t>(12, n.size()), '0') + n},
             {"metadata", meta},
             {"upload", 517 + i},
             {"download", 4321 * (i + 1)},
             {"start", "2025-02-10T09:30:01.123456789+08:00"},
             {"chains", {"🇯🇵 Tokyo 0" + std::to_string(i % 10), "Proxy"}},
             {"rule", "DomainSuffix"},
             {"rulePayload", "example.com"}});
    }
    const nlohmann::ordered_json body = {
        {"downloadTotal", 10240000}, {"uploadTotal", 2048000}, {"connections", list}, {"memory", 0}};
    return QByteArray::fromStdString(body.dump()) + '\n';
}

const QByteArray& body() {
    static const QByteArray b = connectionsBody(5000);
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
