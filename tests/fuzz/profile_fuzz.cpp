// libFuzzer target: any bytes as a subscription, as a landing node's YAML, as custom bypass text and
// as a node name. Failures must be the builder's readable errors; anything else (a crash, another
// exception, a sanitizer report, a hang) is a finding.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"
#include "profile/lan_bypass.h"
#include "profile/landing_node.h"
#include "profile/node_tags.h"
#include "profile/profile_json.h"
#include "profile/profile_patcher.h"
#include "profile/profile_yaml.h"

namespace {

const QString fixedSubscription = QStringLiteral(
    "dns: {enable: true, listen: ':53', nameserver-policy: {'+.lan': 10.0.0.1, 'geosite:cn': 1.1.1.1}}\n"
    "proxies:\n"
    "  - {name: \"香港 01 IEPL\", type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}\n"
    "  - {name: \"日本 01\", type: ss, server: b, port: 1, cipher: aes-128-gcm, password: p}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [\"香港 01 IEPL\"]}\n"
    "  - {name: Media, type: select, proxies: [Proxy]}\n"
    "rules: [DOMAIN,a.com,DIRECT, MATCH,Proxy]\n");

const QList<CustomRule>& customRules() {
    static const QList<CustomRule> rules{
        {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("x.com"), QStringLiteral("香港 01 BGP"), true},
        {QStringLiteral("DOMAIN"), QStringLiteral("y.com"), QStringLiteral("Proxy"), false},
    };
    return rules;
}

ProfileBuildOptions options() {
    ProfileBuildOptions o;
    o.allowLan = true;
    o.bypass = BypassPlan::build({QStringLiteral("10.20.0.0/16"), QStringLiteral("intra.example")},
                                 {QStringLiteral("corp.example")}, true);
    o.dropDnsListen = true;
    o.fakeIpRange = QStringLiteral("198.19.0.1/16");
    o.secret = QStringLiteral("secret");
    o.strictRoute = true;
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));

    // Raw bytes, invalid UTF-8 included, straight into the YAML reader and back out as JSON.
    try {
        ProfileJson::write(ProfileYaml::parse(bytes));
    } catch (const ProfileYaml::ParseError&) {
    }

    // As a subscription (its raw bytes, as the client reads the cached file), with landing nodes, custom
    // rules and a full bypass plan.
    const QList<LandingNode> landing{
        {QStringLiteral("L1"), QStringLiteral("type: ss\nserver: s\nport: 1"), QStringLiteral("香港 01 Old"),
         QStringLiteral("after"), QStringLiteral("日本 01 X")},
        {QStringLiteral("L2"), QStringLiteral("type: socks5\nserver: t\nport: 2"), QString(),
         QStringLiteral("top"), QString()},
    };
    try {
        ProfilePatcher::build(QByteArrayView(bytes), customRules(), landing, 7890, QStringLiteral("rule"),
                              true, options());
    } catch (const KarviException&) {
    }
    try {
        ProfilePatcher::parseRules(text);
    } catch (const KarviException&) {
    }

    // As a landing node's YAML, its relay and its anchor: never an error, at most a skipped node.
    const QList<LandingNode> fuzzed{
        {QStringLiteral("F"), text, text, QStringLiteral("after"), text},
        {text.isEmpty() ? QStringLiteral("G") : text, text, QString(), QStringLiteral("top"), QString()}};
    ProfilePatcher::build(fixedSubscription, customRules(), fuzzed, 0, QStringLiteral("global"), false,
                          options());
    LandingNode::yamlComplete(text);
    landingProtocolOf(text);

    // As custom bypass text and as node names.
    const BypassParse parsed = LanBypass::parse(text);
    BypassPlan::build(parsed.entries, LanBypass::filterSuffixes(LanBypass::parseRegValues(text)), true);
    NodeTags::resolve(text, {QStringLiteral("香港 01 IEPL"), text + QStringLiteral(" Tag"), text});
    return 0;
}
