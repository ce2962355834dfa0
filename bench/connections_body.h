/*
 * Builds, with nlohmann's ordered_json, a "/connections" body in which each connection's id,
 * counters, ports, addresses and first chain hop vary with its index, so every call with the same
 * `count` gives the same bytes. Ordered keys keep the dumped text in insertion order, and the
 * totals and an unused "memory" member surround the list as in a real reply.
 */
#pragma once

// The body of a "/connections" reply of the core with `count` connections, as the benchmarks of the
// REST client and of the statistics store parse and count it.
#include <QByteArray>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace bench_support {

// A `count` of zero or less gives an empty "connections" array, with the totals still present.
inline QByteArray connectionsBody(int count) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Every fifth connection (i = 0, 5, 10 …) is "udp", the rest "tcp"; destinationIP cycles
        // over 250 addresses and sourcePort over 40000 to 59999.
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
        // The id keeps a 12-digit last group by left-padding the index with zeros, e.g. i = 42
        // gives "…944b-000000000042"; the min stops the pad length from going below zero. download
        // is 4321 × (i + 1), so it is never zero, and the first chain hop cycles over ten names.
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
    // ordered_json keeps this member order in the dump, downloadTotal first and "connections"
    // third.
    const nlohmann::ordered_json body = {
        {"downloadTotal", 10240000}, {"uploadTotal", 2048000}, {"connections", list}, {"memory", 0}};
    // Dumped compact, with no indentation, plus one trailing newline.
    return QByteArray::fromStdString(body.dump()) + '\n';
}

} // namespace bench_support
