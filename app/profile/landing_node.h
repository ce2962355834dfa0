#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "profile/node_tags.h"

class ProfileValue;

// A node of the user's own, dialled through a subscription node (its relay).
struct LandingNode {
    QString name;                             // proxy name in the runtime profile; unique, never empty
    QString rawYaml;                          // one proxy definition in YAML; its own `name` key is ignored
    QString relay;                            // subscription node to dial through; empty = dial directly
    QString position = QStringLiteral("end"); // "top", "after" or "end"
    QString after;                            // with "after": the subscription node it is listed after

    bool operator==(const LandingNode&) const = default;

    // A copy with `after` and/or `relay` replaced.
    LandingNode copyWith(std::optional<QString> after = std::nullopt,
                         std::optional<QString> relay = std::nullopt) const;

    // One object of landing_nodes.json: name, rawYaml, relay, then position unless "end" and after
    // unless empty.
    nlohmann::ordered_json toJson() const;
    // None when the object lacks a name or YAML (or is not an object).
    static std::optional<LandingNode> fromJson(const nlohmann::ordered_json& object);

    // Present and, when text, not blank.
    static bool _filled(const ProfileValue* value);
    // A map whose type, server and port are filled.
    static bool hasEndpoint(const ProfileValue& value);
    // The editor's acceptance test: parses, has an endpoint, and no field is left without a value.
    static bool yamlComplete(const QString& text);
};

namespace LandingPosition {
// "top" and "after" stay; anything else is "end".
QString normalize(const QString& position);
} // namespace LandingPosition

// landing_nodes.json in the data directory.
namespace LandingNodesFile {
inline const QString fileName = QStringLiteral("landing_nodes.json");
// The readable nodes of the file; none when the file is missing, unreadable or not a JSON array.
std::optional<QList<LandingNode>> load(const QString& dataDir);
// The same for a file anywhere (a copy of the user's file, for support tools).
std::optional<QList<LandingNode>> loadPath(const QString& path);
// Replaces the file atomically; throws KarviException when it cannot be written.
void save(const QString& dataDir, const QList<LandingNode>& nodes);
} // namespace LandingNodesFile

// The editor's starting text per protocol, in the selector's order.
const QList<QPair<QString, QString>>& landingTemplates();
inline const QString defaultLandingProtocol = QStringLiteral("shadowsocks");
// The template key whose "type:" line matches the first "type:" line of the YAML, or none.
std::optional<QString> landingProtocolOf(const QString& rawYaml);

// Reorders names so that the landing nodes among them sit where their users put them: "top" ones
// first (when allowed), "after" ones right behind their anchor (a subscription node, matched by tag
// when its name changed), the rest at the end.
QStringList placeLanding(const QStringList& names, const QSet<QString>& subscriptionNames,
                         const QList<LandingNode>& landing, bool allowTop,
                         NodeTags::IndexCache* cache = nullptr);
// The same as places in `names`: the list placeLanding returns is the names at these places, in
// this order. None when the list holds no landing node (it stays as it is).
std::optional<QList<qsizetype>> landingOrder(const QStringList& names, const QSet<QString>& subscriptionNames,
                                             const QList<LandingNode>& landing, bool allowTop,
                                             NodeTags::IndexCache* cache = nullptr);
