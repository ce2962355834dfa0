#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A routing rule the user added.
struct CustomRule {
    QString type;       // rule type as the core knows it, e.g. "DOMAIN-SUFFIX"
    QString payload;    // domain, keyword, range, country code or process name
    QString target;     // proxy group, "DIRECT", "REJECT" or a node name
    bool front = false; // before the subscription's rules; otherwise just before its MATCH

    bool operator==(const CustomRule&) const = default;

    // type + "," + payload + "," + target
    QString line() const;

    // One object of custom_rules.json: type, payload, target, front.
    nlohmann::ordered_json toJson() const;
    // None when the object is not an object or lacks type, payload or target. A missing `front`
    // reads as true: only a stored false makes a back rule.
    static std::optional<CustomRule> fromJson(const nlohmann::ordered_json& object);
};

// custom_rules.json in the data directory.
namespace CustomRulesFile {
inline const QString fileName = QStringLiteral("custom_rules.json");
// The readable rules of the file; none when the file is missing, unreadable or not a JSON array.
std::optional<QList<CustomRule>> load(const QString& dataDir);
// The same for a file anywhere (a copy of the user's file, for support tools).
std::optional<QList<CustomRule>> loadPath(const QString& path);
// Replaces the file atomically; throws KarviException when it cannot be written.
void save(const QString& dataDir, const QList<CustomRule>& rules);
} // namespace CustomRulesFile
