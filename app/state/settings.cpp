/*
 * Converts `Settings` to and from the JSON text of the settings file, using nlohmann's
 * `ordered_json` so members are written in the order they are set. `fromJson` takes whatever
 * object prefix the shared reader could parse and copies each member only when it has the expected
 * type and an accepted value; otherwise the default stays. `toJson` writes the members back,
 * leaving out `fakeIp` when it is empty and `hotkey` when it is unset. Both directions share
 * `readChoices` and `writeChoices` for the node choices, and the mode and sort names round-trip
 * through the name functions.
 */
#include "state/settings.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "profile/fake_ip_range.h"
#include "profile/lan_bypass.h"

using nlohmann::ordered_json;

namespace {

// A value that is not a string becomes its compact JSON text rather than being dropped, so the
// number 42 in a list reads as "42". Invalid UTF-8 is replaced instead of throwing.
QString text(const ordered_json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string utf8(const QString& value) {
    return value.toStdString();
}

ordered_json stringArray(const QSet<QString>& values) {
    // Sets have no order of their own; a sorted array keeps the file stable from save to save.
    QStringList sorted(values.begin(), values.end());
    sorted.sort();
    ordered_json out = ordered_json::array();
    for (const auto& v : sorted)
        out.push_back(utf8(v));
    return out;
}

} // namespace

// The return after the switch only runs for a value outside the enum, and names it "rule".
QString proxyModeName(ProxyMode mode) {
    switch (mode) {
    case ProxyMode::rule:
        return QStringLiteral("rule");
    case ProxyMode::global:
        return QStringLiteral("global");
    case ProxyMode::direct:
        return QStringLiteral("direct");
    }
    return QStringLiteral("rule");
}

// Found by trying each mode's name, so the names are defined only in `proxyModeName`. An unknown
// name, or one in other case such as "Rule", gives none.
std::optional<ProxyMode> proxyModeFromName(const QString& name) {
    for (auto mode : {ProxyMode::rule, ProxyMode::global, ProxyMode::direct})
        if (proxyModeName(mode) == name)
            return mode;
    return std::nullopt;
}

QString nodeSortName(NodeSort sort) {
    switch (sort) {
    case NodeSort::order:
        return QStringLiteral("order");
    case NodeSort::name:
        return QStringLiteral("name");
    case NodeSort::delay:
        return QStringLiteral("delay");
    }
    return QStringLiteral("order");
}

std::optional<NodeSort> nodeSortFromName(const QString& name) {
    for (auto sort : {NodeSort::order, NodeSort::name, NodeSort::delay})
        if (nodeSortName(sort) == name)
            return sort;
    return std::nullopt;
}

// Both bounds are inclusive: 1024 and 65535 pass, while 1023 and 9689 (`controllerPort`) fail.
bool Settings::isValidMixedPort(qint64 port) {
    return port >= 1024 && port <= 65535 && port != controllerPort;
}

// A key counts only when it holds an array. If either new key is an array, "apps" is ignored and a
// missing new key gives an empty set.
std::pair<QSet<QString>, QSet<QString>> Settings::appLists(const ordered_json& settings,
                                                           const QString& appMode) {
    const auto listAt = [&](const char* key) -> std::optional<QSet<QString>> {
        const auto it = settings.find(key);
        if (it == settings.end() || !it->is_array())
            return std::nullopt;
        QSet<QString> out;
        for (const auto& element : *it)
            out.insert(text(element));
        return out;
    };
    auto exclude = listAt("appsExclude");
    auto include = listAt("appsInclude");
    if (!exclude && !include) {
        if (auto legacy = listAt("apps")) {
            if (appMode == QStringLiteral("include"))
                return {{}, *legacy};
            if (appMode == QStringLiteral("exclude"))
                return {*legacy, {}};
            // With any other mode, such as the default "off", the legacy list fills both sets.
            return {*legacy, *legacy};
        }
    }
    return {exclude.value_or(QSet<QString>()), include.value_or(QSet<QString>())};
}

// When the reader returns none, the result is all defaults. A partial read still sets each member
// it reached, and `whole` is false.
Settings Settings::fromJson(const QByteArray& bytes) {
    Settings out;
    const std::optional<JsonReader::ObjectPrefix> read = JsonReader::parseObjectPrefix(bytes);
    if (!read)
        return out;
    const ordered_json& s = read->members;

    const auto has = [&](const char* key) { return s.contains(key); };
    const auto isTrue = [&](const char* key) {
        return has(key) && s[key].is_boolean() && s[key].get<bool>();
    };

    if (has("locale") && s["locale"].is_string()) {
        const QString value = text(s["locale"]);
        if (value == QStringLiteral("zh") || value == QStringLiteral("en"))
            out.locale = value;
    }
    if (has("mode"))
        out.mode = proxyModeFromName(text(s["mode"])).value_or(ProxyMode::rule);
    out.tun = isTrue("tun");
    out.tags = isTrue("tags");
    out.allowLan = isTrue("allowLan");
    out.statsEnabled = isTrue("stats");
    // Only an explicit boolean false turns LAN bypass off. A missing key or a value of another
    // type keeps it on.
    out.lanBypass = !(has("lanBypass") && s["lanBypass"].is_boolean() && !s["lanBypass"].get<bool>());
    if (has("appMode") && s["appMode"].is_string()) {
        const QString value = text(s["appMode"]);
        if (value == QStringLiteral("exclude") || value == QStringLiteral("include"))
            out.appMode = value;
    }
    // `appMode` must already be read here, because `appLists` uses it to decide where the legacy
    // list goes.
    std::tie(out.appsExclude, out.appsInclude) = appLists(s, out.appMode);
    if (has("mixedPort") && s["mixedPort"].is_number_integer()) {
        // Read through the signed view only when it fits; a huge unsigned value is refused below.
        const auto& value = s["mixedPort"];
        // The parser stores non-negative integers as unsigned. For example, 7689 fits and passes
        // the port check. A value such as 2^64−1 gives `fits` false, so it is never read as a
        // negative `int64`. A negative value is signed, so it goes straight to `isValidMixedPort`,
        // which rejects it.
        const bool fits = !value.is_number_unsigned() || value.get<std::uint64_t>() <= 65535;
        if (fits && isValidMixedPort(value.get<std::int64_t>()))
            out.mixedPort = static_cast<int>(value.get<std::int64_t>());
    }
    // A range that fails to normalize becomes empty. A range equal to the default is also cleared,
    // so empty stands for the default and `toJson` omits it.
    if (has("fakeIp") && s["fakeIp"].is_string())
        out.fakeIp = FakeIpRange::normalize(text(s["fakeIp"])).value_or(QString());
    if (out.fakeIp == FakeIpRange::defaultRange)
        out.fakeIp.clear();
    if (has("bypass") && s["bypass"].is_array()) {
        QStringList lines;
        for (const auto& element : s["bypass"])
            lines << text(element);
        // The elements are joined into one text with newlines, and only the entries `LanBypass`
        // parses from it are kept.
        out.bypass = LanBypass::parse(lines.join(u'\n')).entries;
    }
    out.readChoices(s);
    if (has("hotkey"))
        out.hotkey = Hotkey::fromJson(s["hotkey"]);
    if (has("apiZoneHost") && s["apiZoneHost"].is_string())
        out.apiZoneHost = text(s["apiZoneHost"]);
    // Negative values come through the signed branch. Unsigned values are accepted only up to the
    // `qint64` maximum; anything larger leaves 0.
    if (has("apiZoneAt") && s["apiZoneAt"].is_number_integer() && !s["apiZoneAt"].is_number_unsigned())
        out.apiZoneAt = s["apiZoneAt"].get<std::int64_t>();
    else if (has("apiZoneAt") && s["apiZoneAt"].is_number_unsigned() &&
             s["apiZoneAt"].get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        out.apiZoneAt = static_cast<qint64>(s["apiZoneAt"].get<std::uint64_t>());
    // A value this version does not know (a later one's, or damage) reads as the subscription's order.
    if (has("nodesSort") && s["nodesSort"].is_string())
        out.nodesSort = nodeSortFromName(text(s["nodesSort"])).value_or(NodeSort::order);

    // A file damaged part-way keeps what was read, but the language falls back to Chinese.
    if (!read->whole)
        out.locale = QStringLiteral("zh");
    return out;
}

// A "groups" object replaces every selection rather than merging with them. An empty "node" string
// means no node.
void Settings::readChoices(const ordered_json& s) {
    if (s.contains("groups") && s["groups"].is_object()) {
        groupSelections.clear();
        for (const auto& [key, value] : s["groups"].items())
            groupSelections.insert(QString::fromStdString(key), text(value));
    }
    if (s.contains("node") && s["node"].is_string()) {
        const QString value = text(s["node"]);
        node = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
}

// An unset node is written as "", which `readChoices` reads back as none.
void Settings::writeChoices(ordered_json& s) const {
    s["node"] = utf8(node.value_or(QString()));
    ordered_json groups = ordered_json::object();
    for (auto it = groupSelections.cbegin(); it != groupSelections.cend(); ++it)
        groups[utf8(it.key())] = utf8(it.value());
    s["groups"] = std::move(groups);
}

// Insertion order fixes the key order of the written file. `appsExclude` and `appsInclude` are
// sorted by `stringArray`, so saving the same settings twice gives identical bytes.
QByteArray Settings::toJson() const {
    ordered_json s = ordered_json::object();
    s["locale"] = utf8(locale);
    s["mode"] = utf8(proxyModeName(mode));
    s["tun"] = tun;
    s["tags"] = tags;
    s["appMode"] = utf8(appMode);
    s["appsExclude"] = stringArray(appsExclude);
    s["appsInclude"] = stringArray(appsInclude);
    s["mixedPort"] = mixedPort;
    s["lanBypass"] = lanBypass;
    s["allowLan"] = allowLan;
    s["stats"] = statsEnabled;
    if (!fakeIp.isEmpty())
        s["fakeIp"] = utf8(fakeIp);
    ordered_json list = ordered_json::array();
    for (const auto& entry : bypass)
        list.push_back(utf8(entry));
    s["bypass"] = std::move(list);
    writeChoices(s);
    if (hotkey)
        s["hotkey"] = hotkey->toJson();
    s["apiZoneHost"] = utf8(apiZoneHost);
    s["apiZoneAt"] = apiZoneAt;
    s["nodesSort"] = utf8(nodeSortName(nodesSort));
    return QByteArray::fromStdString(s.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}
