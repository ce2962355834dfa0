// The settings file "settings.json": loading, saving, language switch and the local proxy port.
#include "state/app_controller.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "panel/panel_api.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/json_reader.h"
#include "profile/fake_ip_range.h"

using nlohmann::ordered_json;

namespace {

const char* const settingsFileName = "settings.json";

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

std::pair<QSet<QString>, QSet<QString>> AppController::appListsFromSettings(const ordered_json& settings,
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
            return {*legacy, *legacy};
        }
    }
    return {exclude.value_or(QSet<QString>()), include.value_or(QSet<QString>())};
}

QCoro::Task<void> AppController::_loadSettings() {
    QFile file(QDir(_dataDir).filePath(QString::fromLatin1(settingsFileName)));
    // A file cut off or damaged part-way still yields the members read completely before the
    // damage (a cut-off repeat of a key leaves the earlier value); one nested too deeply is unreadable.
    std::optional<JsonReader::ObjectPrefix> read;
    if (file.open(QIODevice::ReadOnly))
        read = JsonReader::parseObjectPrefix(file.readAll());
    if (!read) {
        locale = QStringLiteral("zh");
        co_return;
    }
    ordered_json& s = read->members;
    const bool whole = read->whole;

    const auto has = [&](const char* key) { return s.contains(key); };
    const auto isTrue = [&](const char* key) {
        return has(key) && s[key].is_boolean() && s[key].get<bool>();
    };

    if (has("locale") && s["locale"].is_string()) {
        const QString value = text(s["locale"]);
        if (value == QStringLiteral("zh") || value == QStringLiteral("en"))
            locale = value;
    }
    if (has("mode"))
        mode = proxyModeFromName(text(s["mode"])).value_or(ProxyMode::rule);
    tun = isTrue("tun");
    tags = isTrue("tags");
    allowLan = isTrue("allowLan");
    statsEnabled = isTrue("stats");
    lanBypass = !(has("lanBypass") && s["lanBypass"].is_boolean() && !s["lanBypass"].get<bool>());
    if (has("appMode") && s["appMode"].is_string()) {
        const QString value = text(s["appMode"]);
        if (value == QStringLiteral("exclude") || value == QStringLiteral("include"))
            appMode = value;
    }
    std::tie(appsExclude, appsInclude) = appListsFromSettings(s, appMode);
    if (has("mixedPort") && s["mixedPort"].is_number_integer()) {
        // Read through the signed view only when it fits; a huge unsigned value is refused below.
        const auto& value = s["mixedPort"];
        const bool fits = !value.is_number_unsigned() || value.get<std::uint64_t>() <= 65535;
        if (fits && isValidMixedPort(value.get<std::int64_t>()))
            mixedPort = static_cast<int>(value.get<std::int64_t>());
    }
    if (has("fakeIp") && s["fakeIp"].is_string())
        fakeIp = FakeIpRange::normalize(text(s["fakeIp"])).value_or(QString());
    if (fakeIp == FakeIpRange::defaultRange)
        fakeIp.clear();
    if (has("bypass") && s["bypass"].is_array()) {
        QStringList lines;
        for (const auto& element : s["bypass"])
            lines << text(element);
        bypass = LanBypass::parse(lines.join(u'\n')).entries;
    }
    _readChoices(s);
    if (has("hotkey"))
        hotkey = Hotkey::fromJson(s["hotkey"]);
    if (has("apiZoneHost") && s["apiZoneHost"].is_string())
        apiZoneHost = text(s["apiZoneHost"]);
    if (has("apiZoneAt") && s["apiZoneAt"].is_number_integer() && !s["apiZoneAt"].is_number_unsigned())
        apiZoneAt = s["apiZoneAt"].get<std::int64_t>();
    else if (has("apiZoneAt") && s["apiZoneAt"].is_number_unsigned() &&
             s["apiZoneAt"].get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        apiZoneAt = static_cast<qint64>(s["apiZoneAt"].get<std::uint64_t>());

    // A file damaged part-way keeps what was read, but the language falls back to Chinese.
    if (!whole)
        locale = QStringLiteral("zh");
}

void AppController::_readChoices(const ordered_json& s) {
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

void AppController::_writeChoices(ordered_json& s) const {
    s["node"] = utf8(node.value_or(QString()));
    ordered_json groups = ordered_json::object();
    for (auto it = groupSelections.cbegin(); it != groupSelections.cend(); ++it)
        groups[utf8(it.key())] = utf8(it.value());
    s["groups"] = std::move(groups);
}

QByteArray AppController::_settingsJson() const {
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
    _writeChoices(s);
    if (hotkey)
        s["hotkey"] = hotkey->toJson();
    s["apiZoneHost"] = utf8(apiZoneHost);
    s["apiZoneAt"] = apiZoneAt;
    return QByteArray::fromStdString(s.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QCoro::Task<void> AppController::_saveSettings() {
    if (_dataDir.isEmpty())
        co_return;
    // The fields stay authoritative and the next change writes again, but the user hears of it: a
    // change that is silently not kept (a full disk, say) would be lost at the next start.
    QString error;
    if (!writeFileAtomically(QDir(_dataDir).filePath(QString::fromLatin1(settingsFileName)), _settingsJson(),
                             &error))
        emit settingsNotSaved(error);
    // The node choices also go to the signed-in account's own file, where its next sign-in finds them.
    else if (session && !_saveAccountChoices(&error))
        emit settingsNotSaved(error);
    co_return;
}

void AppController::_syncPanelLanguage() {
    PanelApi::setLanguage(locale == QStringLiteral("zh") ? QStringLiteral("zh-CN") : QStringLiteral("en-US"));
}

QCoro::Task<void> AppController::switchLocale() {
    locale = locale == QStringLiteral("zh") ? QStringLiteral("en") : QStringLiteral("zh");
    _syncPanelLanguage();
    notifyListeners();
    co_await _saveSettings();
}

bool AppController::isValidMixedPort(qint64 port) {
    return port >= 1024 && port <= 65535 && port != defaultControllerPort;
}

QString AppController::invalidMixedPortText(const AppStrings& strings) {
    return QString(strings.invalidMixedPort)
        .replace(QStringLiteral("{port}"), QString::number(defaultControllerPort));
}

std::optional<int> AppController::parseMixedPortInput(const QString& input) {
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return defaultMixedPort;
    bool ok = false;
    const qint64 port = trimmed.toLongLong(&ok);
    if (!ok || !isValidMixedPort(port))
        return std::nullopt;
    return static_cast<int>(port);
}

QCoro::Task<bool> AppController::_applySetting() {
    notifyListeners();
    co_await _saveSettings();
    co_return state == VpnState::connected;
}

QCoro::Task<bool> AppController::setMixedPort(int port) {
    if (!isValidMixedPort(port))
        throw FormatException(invalidMixedPortText(strings()));
    mixedPort = port;
    co_return co_await _applySetting();
}
