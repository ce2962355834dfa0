// The runtime profile builder on a big subscription: 5,000 proxies, 300 select/url-test groups (the
// first lists every proxy), 30,000 rules, with 20 landing nodes and 200 custom rules. Besides the
// full build it times, on the same document, YAML reading alone, a raw libfyaml event scan (every
// event parsed and every scalar's text touched, nothing built: the floor of any reader on this
// library) and JSON writing alone. Targets, as ratios of CPU times in one run: the build within
// 1.5 x (raw scan + write) (counter build_over_scan_write), and reading an 18,000-node subscription
// into profile values within 1.5 x the raw scan of the same bytes (BM_ProfileValues18k,
// values_over_scan). The counters of BM_Build also give the peak resident memory of the process.
// The hostile subscriptions of the last three benchmarks are answered in milliseconds; their peak
// memory is that of the whole run so far, so run them alone (--benchmark_filter=Hostile) for their
// own figure.
#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

#include "platform/errors.h"
#include "profile/profile_json.h"
#include "profile/profile_patcher.h"
#include "profile/profile_yaml.h"
#include "profile/yaml_events.h"

namespace {

constexpr int proxyCount = 5000;
constexpr int bigProxyCount = 18000;
constexpr int groupCount = 300;
constexpr int ruleCount = 30000;
constexpr int landingCount = 20;
constexpr int customRuleCount = 200;

const char* const regions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国", "🇹🇼 台湾"};
const char* const tags[] = {"IEPL", "BGP Premium", "x2.0", "Standard", "IPLC Netflix"};

std::string proxyName(int i) {
    return std::string(regions[i % 5]) + " " + std::to_string(i) + " " + tags[i % 5];
}

std::string subscription(int proxies) {
    std::string s =
        "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
        "dns:\n  enable: true\n  listen: 0.0.0.0:1053\n  enhanced-mode: fake-ip\n"
        "  nameserver: [223.5.5.5, 119.29.29.29]\n  nameserver-policy:\n    'geosite:cn': 223.5.5.5\n"
        "proxies:\n";
    for (int i = 0; i < proxies; ++i) {
        s += "  - {name: \"" + proxyName(i) + "\", type: ss, server: node" + std::to_string(i) +
             ".example.com, port: " + std::to_string(10000 + i) + ", cipher: aes-256-gcm, password: \"p" +
             std::to_string(i * 7919) + "\", udp: true}\n";
    }
    s += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n      - Auto\n";
    for (int i = 0; i < proxies; ++i)
        s += "      - \"" + proxyName(i) + "\"\n";
    s += "  - {name: Auto, type: url-test, url: 'http://www.gstatic.com/generate_204', interval: 300, "
         "proxies: [";
    for (int i = 0; i < 100; ++i)
        s += (i ? ", \"" : "\"") + proxyName(i) + "\"";
    s += "]}\n";
    for (int g = 2; g < groupCount; ++g) {
        const bool select = g % 2 == 0;
        s += "  - {name: \"Group " + std::to_string(g) + "\", type: " + (select ? "select" : "url-test") +
             (select ? "" : ", url: 'http://www.gstatic.com/generate_204', interval: 600") +
             ", proxies: [Proxy";
        for (int k = 0; k < 30; ++k)
            s += ", \"" + proxyName((g * 31 + k * 17) % proxies) + "\"";
        s += "]}\n";
    }
    s += "rules:\n";
    for (int i = 0; i < ruleCount - 1; ++i) {
        switch (i % 4) {
        case 0:
            s += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".example.com,Proxy\n";
            break;
        case 1:
            s += "  - DOMAIN-KEYWORD,kw" + std::to_string(i) + ",DIRECT\n";
            break;
        case 2:
            s += "  - IP-CIDR," + std::to_string(i % 223 + 1) + "." + std::to_string(i % 250) +
                 ".0.0/16,Group " + std::to_string(2 + i % (groupCount - 2)) + ",no-resolve\n";
            break;
        default:
            s += "  - DOMAIN,host" + std::to_string(i) + ".example.org,REJECT\n";
        }
    }
    s += "  - MATCH,Proxy\n";
    return s;
}

QList<LandingNode> landingNodes() {
    QList<LandingNode> nodes;
    const char* const positions[] = {"top", "after", "end", "after"};
    for (int i = 0; i < landingCount; ++i) {
        const int relay = i * 211 % proxyCount;
        const int anchor = i * 97 % proxyCount;
        // Half of the relays and anchors carry an outdated tag and are found by tag matching.
        const QString relayName = QString::fromStdString(i % 2 ? proxyName(relay)
                                                               : std::string(regions[relay % 5]) + " " +
                                                                     std::to_string(relay) + " Old");
        const QString anchorName = QString::fromStdString(i % 2 ? std::string(regions[anchor % 5]) + " " +
                                                                      std::to_string(anchor) + " Renamed"
                                                                : proxyName(anchor));
        nodes << LandingNode{
            QStringLiteral("Landing %1").arg(i),
            QStringLiteral("type: ss\nserver: 203.0.113.%1\nport: 8388\ncipher: aes-256-gcm\n"
                           "password: landing%1")
                .arg(i + 1),
            relayName, QString::fromUtf8(positions[i % 4]), anchorName};
    }
    return nodes;
}

QList<CustomRule> customRules() {
    QList<CustomRule> rules;
    for (int i = 0; i < customRuleCount; ++i) {
        QString target;
        switch (i % 4) {
        case 0:
            target = QStringLiteral("DIRECT");
            break;
        case 1:
            target = QStringLiteral("Group %1").arg(2 + i % 100);
            break;
        case 2:
            target = QString::fromStdString(proxyName(i * 13 % proxyCount));
            break;
        default: // a node whose tag changed since the rule was made
            target = QString::fromStdString(std::string(regions[i % 5]) + " " +
                                            std::to_string(i * 13 % proxyCount) + " Legacy");
        }
        rules << CustomRule{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("custom%1.example").arg(i),
                            target, i % 3 == 0};
    }
    return rules;
}

struct Input {
    std::string yaml = subscription(proxyCount);
    QList<LandingNode> landing = landingNodes();
    QList<CustomRule> rules = customRules();
    BypassPlan plan = BypassPlan::build({QStringLiteral("10.20.0.0/16"), QStringLiteral("intra.example")},
                                        {QStringLiteral("corp.example")}, true);
};

const Input& input() {
    static const Input in;
    return in;
}

PatchedProfile buildOnce() {
    const Input& in = input();
    return ProfilePatcher::build(QByteArrayView(in.yaml), in.rules, in.landing, 7890, QStringLiteral("rule"),
                                 true,
                                 {.allowLan = false,
                                  .bypass = in.plan,
                                  .controllerPort = 9689,
                                  .dropDnsListen = true,
                                  .fakeIpRange = QStringLiteral("198.19.0.1/16"),
                                  .secret = QStringLiteral("0123456789abcdef0123456789abcdef"),
                                  .strictRoute = true});
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The best CPU time of `repeat` runs: the machine's other load does not count.
double secondsOf(const auto& work, int repeat) {
    double best = 1e9;
    for (int i = 0; i < repeat; ++i) {
        const double start = threadSeconds();
        work();
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

// The 18,000-node subscription (about 6 MB), the same generator at a larger size.
const std::string& bigSubscription() {
    static const std::string yaml = subscription(bigProxyCount);
    return yaml;
}

// libfyaml's event loop over the text, set up as the reader sets it up: every event parsed, every
// scalar's text touched, nothing built.
std::size_t rawScan(std::string_view yaml) {
    YamlEvents events(yaml);
    std::size_t touched = 0;
    while (fy_event* event = events.next()) {
        if (event->type == FYET_SCALAR) {
            const std::string_view text = YamlEvents::text(event->scalar.value);
            touched += text.size() + (text.empty() ? 0 : std::size_t(text.front()));
        }
    }
    if (events.failed())
        std::abort();
    return touched;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

void BM_Build(benchmark::State& state) {
    input();
    for (auto _ : state)
        benchmark::DoNotOptimize(buildOnce());
    // Parse and write of the same document, measured in this run, for the ratio: the best of ten
    // rounds each, taken in turns so that every side meets the same load of the machine.
    const ProfileValue doc = ProfileYaml::parse(input().yaml);
    double parse = 1e9, scan = 1e9, write = 1e9, build = 1e9;
    for (int round = 0; round < 10; ++round) {
        parse =
            std::min(parse, secondsOf([] { benchmark::DoNotOptimize(ProfileYaml::parse(input().yaml)); }, 1));
        scan = std::min(scan, secondsOf([] { benchmark::DoNotOptimize(rawScan(input().yaml)); }, 1));
        write = std::min(write, secondsOf([&] { benchmark::DoNotOptimize(ProfileJson::write(doc)); }, 1));
        build = std::min(build, secondsOf([] { benchmark::DoNotOptimize(buildOnce()); }, 1));
    }
    // CPU milliseconds of one run each.
    state.counters["build_ms"] = build * 1000;
    state.counters["parse_ms"] = parse * 1000;
    state.counters["scan_ms"] = scan * 1000;
    state.counters["write_ms"] = write * 1000;
    state.counters["build_over_parse_write"] = build / (parse + write);
    // Target: at most 1.5.
    state.counters["build_over_scan_write"] = build / (scan + write);
    state.counters["peak_rss_MB"] = peakMegabytes();
    state.counters["profile_MB"] = double(buildOnce().text.size()) / 1e6;
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_ParseYaml(benchmark::State& state) {
    const std::string& yaml = input().yaml;
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileYaml::parse(yaml));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(yaml.size()));
}
BENCHMARK(BM_ParseYaml)->Unit(benchmark::kMillisecond);

// Subscription text to profile values, next to the raw scan of the same bytes.
void BM_ProfileValues18k(benchmark::State& state) {
    const std::string& yaml = bigSubscription();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileYaml::parse(yaml));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(yaml.size()));
    const double values = secondsOf([&] { benchmark::DoNotOptimize(ProfileYaml::parse(yaml)); }, 3);
    const double scan = secondsOf([&] { benchmark::DoNotOptimize(rawScan(yaml)); }, 3);
    state.counters["input_MB"] = double(yaml.size()) / 1e6;
    state.counters["values_ms"] = values * 1000;
    state.counters["scan_ms"] = scan * 1000;
    // Target: at most 1.5.
    state.counters["values_over_scan"] = values / scan;
}
BENCHMARK(BM_ProfileValues18k)->Unit(benchmark::kMillisecond);

void BM_RawScan18k(benchmark::State& state) {
    const std::string& yaml = bigSubscription();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawScan(yaml));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(yaml.size()));
}
BENCHMARK(BM_RawScan18k)->Unit(benchmark::kMillisecond);

void BM_WriteJson(benchmark::State& state) {
    const ProfileValue doc = ProfileYaml::parse(input().yaml);
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileJson::write(doc));
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

// Hostile subscriptions: each must be answered at once, holding little more than its own text. The
// first two are refused, the third (anchors that no alias uses) is built.
std::string nestedLists(int levels, const std::string& inner) {
    return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
}

// 13 KB: anchors each 450 levels deep, each holding the previous one.
std::string stackedAnchors() {
    std::string s = "proxies: []\n";
    std::string inner = "x";
    for (int i = 0; s.size() < 13 * 1024; ++i) {
        const std::string name = std::string("a").append(std::to_string(i));
        s.append(name).append(": &").append(name).append(" ").append(nestedLists(450, inner)).append("\n");
        inner = "*" + name;
    }
    return s;
}

// 1 MB: one 3,500-byte scalar aliased 250,000 times.
std::string aliasedScalar() {
    std::string s = "proxies: []\ns: &s " + std::string(3500, 'x') + "\nl: [*s";
    while (s.size() < 1'000'000)
        s += ", *s";
    return s + "]\n";
}

// 4 MB: towers of anchors nested 100 deep, no alias.
std::string nestedAnchors() {
    std::string s = "proxies: []\n";
    for (int tower = 0; s.size() < 4 * 1024 * 1024; ++tower) {
        s += "t" + std::to_string(tower) + ": ";
        for (int level = 0; level < 100; ++level)
            s += "&n" + std::to_string(tower) + "_" + std::to_string(level) + " [v" + std::to_string(level) +
                 ", ";
        s += "end" + std::string(100, ']') + "\n";
    }
    return s;
}

void buildHostile(benchmark::State& state, const std::string& yaml) {
    bool refused = false;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(
                ProfilePatcher::build(QByteArrayView(yaml), {}, {}, 7890, QStringLiteral("rule"), false));
        } catch (const KarviException&) {
            refused = true;
        }
    }
    state.counters["input_MB"] = double(yaml.size()) / 1e6;
    state.counters["refused"] = refused;
    state.counters["peak_rss_MB"] = peakMegabytes();
}

void BM_HostileStackedAnchors(benchmark::State& state) {
    buildHostile(state, stackedAnchors());
}
BENCHMARK(BM_HostileStackedAnchors)->Unit(benchmark::kMillisecond);

void BM_HostileAliasedScalar(benchmark::State& state) {
    buildHostile(state, aliasedScalar());
}
BENCHMARK(BM_HostileAliasedScalar)->Unit(benchmark::kMillisecond);

void BM_HostileNestedAnchors(benchmark::State& state) {
    buildHostile(state, nestedAnchors());
}
BENCHMARK(BM_HostileNestedAnchors)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
