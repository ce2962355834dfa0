#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "desktop/hotkey.h"

// Outbound mode; its name is what is stored and what is sent to the core.
enum class ProxyMode { rule, global, direct };
QString proxyModeName(ProxyMode mode);
std::optional<ProxyMode> proxyModeFromName(const QString& name);

// The order of the nodes page's list: the subscription's, by name, or by the last delay reading.
// Its name is what is stored.
enum class NodeSort { order, name, delay };
QString nodeSortName(NodeSort sort);
std::optional<NodeSort> nodeSortFromName(const QString& name);

// What the user chose, as "settings.json" keeps it: read and written as one value.
struct Settings {
    static constexpr int defaultMixedPort = 7689;
    // The core's controller port; the mixed port may never take it.
    static constexpr int controllerPort = 9689;

    QString locale = QStringLiteral("zh");
    ProxyMode mode = ProxyMode::rule;
    bool tun = false;
    bool tags = false;
    std::optional<QString> node;
    QMap<QString, QString> groupSelections;
    int mixedPort = defaultMixedPort;
    bool lanBypass = true;
    bool allowLan = false;
    QStringList bypass;
    QString fakeIp;
    bool statsEnabled = false;
    std::optional<Hotkey> hotkey;
    QString apiZoneHost;
    qint64 apiZoneAt = 0;
    QString appMode = QStringLiteral("off");
    QSet<QString> appsExclude;
    QSet<QString> appsInclude;
    NodeSort nodesSort = NodeSort::order;

    // 1024-65535 and not the controller port.
    static bool isValidMixedPort(qint64 port);

    // The settings a file holds. A file cut off or damaged part-way still yields the members read
    // completely before the damage (a cut-off repeat of a key leaves the earlier value), with the
    // language back to Chinese; a missing, unreadable or too deeply nested file gives the defaults.
    static Settings fromJson(const QByteArray& bytes);
    // The file as it is written.
    QByteArray toJson() const;

    // The node choices of a settings or choices object ("node", "groups"); members missing or of
    // another type leave the current choices.
    void readChoices(const nlohmann::ordered_json& object);
    void writeChoices(nlohmann::ordered_json& object) const;

    // (exclude set, include set) from a parsed settings object, migrating the legacy "apps" list.
    static std::pair<QSet<QString>, QSet<QString>> appLists(const nlohmann::ordered_json& settings,
                                                            const QString& appMode);
};
