#include "profile/custom_rule.h"

#include <QDir>
#include <QFile>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "profile/json_text.h"

QString CustomRule::line() const {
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
    rule.type = jsonText(object, "type");
    rule.payload = jsonText(object, "payload");
    rule.target = jsonText(object, "target");
    if (rule.type.isEmpty() || rule.payload.isEmpty() || rule.target.isEmpty())
        return std::nullopt;
    const auto front = object.find("front");
    rule.front = !(front != object.end() && front->is_boolean() && !front->get<bool>());
    return rule;
}

std::optional<QList<CustomRule>> CustomRulesFile::load(const QString& dataDir) {
    QFile file(QDir(dataDir).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!json.is_array())
        return std::nullopt;
    QList<CustomRule> rules;
    for (const auto& object : json)
        if (auto rule = CustomRule::fromJson(object))
            rules << *rule;
    return rules;
}

void CustomRulesFile::save(const QString& dataDir, const QList<CustomRule>& rules) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& rule : rules)
        array.push_back(rule.toJson());
    QString error;
    const QString path = QDir(dataDir).filePath(fileName);
    if (!writeFileAtomically(path, QByteArray::fromStdString(array.dump()), &error))
        throw KarviException(fileName + QStringLiteral(": ") + error);
}
