// Traffic statistics. The store counts one connection snapshot a second while connected: its
// ingest should cost at most half of what getConnections spends parsing the same reply (target
// ≤ 0.5×). The statistics screen merges up to 30 days of 5,000 hosts on every reload: with the
// merged past days cached, a reload should cost at most a fifth of the first one (target ≤ 0.2×).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "connections_body.h"
#include "core/clash_api.h"
#include "state/stats_data.h"
#include "stats/traffic_stats.h"

namespace {

const QByteArray& body() {
    static const QByteArray b = bench_support::connectionsBody(5000);
    return b;
}

// The same reply's parse, for comparison.
void BM_GetConnectionsParse(benchmark::State& state) {
    for (auto _ : state) {
        auto snapshot = ClashApi::parseConnections(body());
        benchmark::DoNotOptimize(snapshot);
    }
}

// A tick of a running connection: every one of the 5,000 connections moved some bytes.
void BM_IngestTick(benchmark::State& state) {
    ConnectionsSnapshot snapshot = ClashApi::parseConnections(body());
    TrafficStats store{QString()}; // no folder: nothing is written
    store.attach({});
    store.ingest(snapshot, QDateTime::currentDateTime());
    for (auto _ : state) {
        state.PauseTiming();
        for (ConnectionInfo& c : snapshot.connections) {
            c.upload += 100;
            c.download += 1000;
        }
        snapshot.uploadTotal += 100 * 5000;
        snapshot.downloadTotal += 1000 * 5000;
        const QDateTime now = QDateTime::currentDateTime();
        state.ResumeTiming();
        store.ingest(snapshot, now);
    }
    if (store.current->hosts.size() != 5000)
        state.SkipWithError("hosts not counted");
}

// The first tick after attaching: 5,000 connections opened since, their start times read.
void BM_IngestFirst(benchmark::State& state) {
    ConnectionsSnapshot snapshot = ClashApi::parseConnections(body());
    // The core's form: RFC 3339 with the zone's offset.
    const QString started =
        QDateTime::currentDateTimeUtc().addSecs(3600).toOffsetFromUtc(8 * 3600).toString(Qt::ISODateWithMs);
    for (ConnectionInfo& c : snapshot.connections)
        c.start = started;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<TrafficStats>(QString());
        store->attach({});
        state.ResumeTiming();
        store->ingest(snapshot, QDateTime::currentDateTime());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

// 30 days of 5,000 hosts each; neighbouring days share most of their hosts.
const DayList& month() {
    static const DayList days = [] {
        DayList list;
        const QDate first(2024, 3, 1);
        for (int d = 0; d < 30; ++d) {
            auto day = std::make_shared<DayStats>(dateKey(first.addDays(d)));
            for (int i = 0; i < DayStats::maxHosts; ++i) {
                const int h = (d * 400 + i) % 20000;
                HostStat& row = day->host(QStringLiteral("host%1.example.com").arg(h));
                row.count = 1 + h % 7;
                row.up = 1000 + h;
                row.down = 50000 + h * 3;
                row.lastSeen = 1709251200 + d * 86400 + i;
                row.via = h % 3 ? QStringLiteral("🇯🇵 Tokyo 0%1").arg(h % 10) : QStringLiteral("DIRECT");
                row.proxied = h % 3 ? row.up + row.down : 0;
            }
            day->up = day->down = 1LL << 30;
            list.append(day);
        }
        return list;
    }();
    return days;
}

qsizetype reload() {
    StatsData data(month());
    return data.hosts(30, StatsSort::traffic, QString(), StatsRoute::all).size();
}

void BM_StatsReloadFirst(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        StatsData::_dropPastMerged();
        state.ResumeTiming();
        benchmark::DoNotOptimize(reload());
    }
}

void BM_StatsReloadWarm(benchmark::State& state) {
    StatsData::_dropPastMerged();
    reload();
    for (auto _ : state)
        benchmark::DoNotOptimize(reload());
}

// Another search text on the same screen: a list this instance has not made yet.
void BM_StatsFilterChange(benchmark::State& state) {
    StatsData::_dropPastMerged();
    StatsData data(month());
    data.hosts(30, StatsSort::traffic, QString(), StatsRoute::all);
    int i = 0;
    for (auto _ : state) {
        auto rows =
            data.hosts(30, StatsSort::traffic, QStringLiteral("host%1").arg(i++ % 1000), StatsRoute::proxy);
        benchmark::DoNotOptimize(rows);
    }
}

} // namespace

BENCHMARK(BM_GetConnectionsParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsReloadFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsReloadWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsFilterChange)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the store's timer needs the event dispatcher
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
