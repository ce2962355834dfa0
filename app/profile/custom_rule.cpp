/*
 * Converts custom rules to and from JSON objects and keeps their list in a file under the data
 * directory.
 */
#include "profile/custom_rule.h"

#include <QDir>

#include "profile/json_file.h"

QString CustomRule::line() const {
    // Joins the three fields with commas, for example "DOMAIN,example.com,DIRECT". Fields are not
    // escaped.
    return type + u',' + payload + u',' + target;
}

nlohmann::ordered_json CustomRule::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["type"] = type.toStdString();
    object["payload"] = payload.toStdString();
    object["target"] = target.toStdString();
    object["front"] = front;
    return object;
}

std::optional<CustomRule> CustomRule::fromJson(const nlohmann::ordered_json& object) {
    if (!object.is_object())
        return std::nullopt;
    CustomRule rule;
    rule.type = JsonFile::text(object, "type");
    rule.payload = JsonFile::text(object, "payload");
    rule.target = JsonFile::text(object, "target");
    // A rule missing any of its three texts is rejected as a whole.
    if (rule.type.isEmpty() || rule.payload.isEmpty() || rule.target.isEmpty())
        return std::nullopt;
    const auto front = object.find("front");
    // "front" is true unless present as an explicit boolean false. A missing key or a non-boolean
    // value both count as true.
    rule.front = !(front != object.end() && front->is_boolean() && !front->get<bool>());
    return rule;
}

std::optional<QList<CustomRule>> CustomRulesFile::load(const QString& dataDir) {
    return loadPath(QDir(dataDir).filePath(fileName));
}

std::optional<QList<CustomRule>> CustomRulesFile::loadPath(const QString& path) {
    return JsonFile::readList<CustomRule>(path);
}

void CustomRulesFile::save(const QString& dataDir, const QList<CustomRule>& rules) {
    JsonFile::writeList(QDir(dataDir).filePath(fileName), rules);
}
