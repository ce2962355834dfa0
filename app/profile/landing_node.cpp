/*
 * Stores the user's landing nodes in a JSON list file, judges whether a node's YAML is complete,
 * matches raw YAML to a protocol template and places landing nodes within a list of proxy names.
 * fromJson and toJson define the file format that JsonFile reads and writes, with defaults left
 * out on write and restored on read. landingOrder computes the new order as indices into the name
 * list, and placeLanding maps those indices back to names.
 */
#include "profile/landing_node.h"

#include <QDir>
#include <QRegularExpression>

#include "profile/json_file.h"
#include "profile/profile_value.h"
#include "profile/profile_yaml.h"

LandingNode LandingNode::copyWith(std::optional<QString> newAfter, std::optional<QString> newRelay) const {
    LandingNode copy = *this;
    // An absent argument keeps the field; an empty text clears it.
    if (newAfter)
        copy.after = *newAfter;
    if (newRelay)
        copy.relay = *newRelay;
    return copy;
}

nlohmann::ordered_json LandingNode::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = name.toStdString();
    object["rawYaml"] = rawYaml.toStdString();
    object["relay"] = relay.toStdString();
    // The defaults, position "end" and an empty after, are left out; fromJson reads their absence
    // back as the same values.
    if (position != QStringLiteral("end"))
        object["position"] = position.toStdString();
    if (!after.isEmpty())
        object["after"] = after.toStdString();
    return object;
}

std::optional<LandingNode> LandingNode::fromJson(const nlohmann::ordered_json& object) {
    if (!object.is_object())
        return std::nullopt;
    LandingNode node;
    node.name = JsonFile::text(object, "name");
    node.rawYaml = JsonFile::text(object, "rawYaml");
    // JsonFile::text gives a non-string value its JSON text, so a numeric name is accepted as that
    // text; only an empty or absent name or rawYaml refuses the object.
    if (node.name.isEmpty() || node.rawYaml.isEmpty())
        return std::nullopt;
    node.relay = JsonFile::text(object, "relay");
    node.after = JsonFile::text(object, "after");
    const auto position = object.find("position");
    // A position that is not a string reads as absent, and any unknown text becomes "end".
    node.position = LandingPosition::normalize(
        position != object.end() && position->is_string() ? JsonFile::text(object, "position") : QString());
    return node;
}

bool LandingNode::_filled(const ProfileValue* value) {
    if (!value || value->isNull())
        return false;
    if (value->isString()) {
        const auto& text = value->scalarText();
        // A string counts only when something other than white space remains; numbers, booleans,
        // maps and lists always count as filled.
        return !QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty();
    }
    return true;
}

bool LandingNode::hasEndpoint(const ProfileValue& value) {
    return value.isMap() && _filled(value.find("type")) && _filled(value.find("server")) &&
           _filled(value.find("port"));
}

namespace {

bool everyValuePresent(const ProfileValue& value) {
    if (value.isMap()) {
        // Any null at any depth, such as an empty "password:" in a template, makes the YAML
        // incomplete.
        for (const auto& entry : value.entries())
            if (entry.value.isNull() || !everyValuePresent(entry.value))
                return false;
    } else if (value.isList()) {
        for (const auto& item : value.items())
            if (item.isNull() || !everyValuePresent(item))
                return false;
    }
    return true;
}

} // namespace

bool LandingNode::yamlComplete(const QString& text) {
    try {
        const ProfileValue value = ProfileYaml::parse(text.toStdString());
        // A fresh shadowsocks template fails here because server and password are empty; a YAML
        // parse error also counts as incomplete.
        return hasEndpoint(value) && everyValuePresent(value);
    } catch (const std::exception&) {
        return false;
    }
}

QString LandingPosition::normalize(const QString& position) {
    // Comparison is exact, so "Top" becomes "end".
    if (position == QStringLiteral("top") || position == QStringLiteral("after"))
        return position;
    return QStringLiteral("end");
}

std::optional<QList<LandingNode>> LandingNodesFile::load(const QString& dataDir) {
    return loadPath(QDir(dataDir).filePath(fileName));
}

std::optional<QList<LandingNode>> LandingNodesFile::loadPath(const QString& path) {
    return JsonFile::readList<LandingNode>(path);
}

void LandingNodesFile::save(const QString& dataDir, const QList<LandingNode>& nodes) {
    JsonFile::writeList(QDir(dataDir).filePath(fileName), nodes);
}

const QList<QPair<QString, QString>>& landingTemplates() {
    static const QList<QPair<QString, QString>> templates{
        {QStringLiteral("shadowsocks"),
         QStringLiteral("type: ss\nserver:\nport: 8388\ncipher: aes-256-gcm\npassword:\nudp: true")},
        {QStringLiteral("vmess"),
         QStringLiteral("type: vmess\nserver:\nport: 443\nuuid:\nalterId: 0\ncipher: "
                        "auto\ntls: true\nnetwork: ws\nws-opts:\n  path:")},
        {QStringLiteral("vless"),
         QStringLiteral(
             "type: vless\nserver:\nport: 443\nuuid:\ntls: true\nflow: xtls-rprx-vision\nservername:")},
        {QStringLiteral("trojan"),
         QStringLiteral("type: trojan\nserver:\nport: 443\npassword:\nsni:\nudp: true")},
        {QStringLiteral("hysteria2"), QStringLiteral("type: hysteria2\nserver:\nport: 443\npassword:\nsni:")},
        {QStringLiteral("tuic"), QStringLiteral("type: tuic\nserver:\nport: 443\nuuid:\npassword:\nsni:")},
        {QStringLiteral("wireguard"),
         QStringLiteral("type: wireguard\nserver:\nport: 51820\nprivate-key:\npublic-key:\nip:")},
        {QStringLiteral("snell"), QStringLiteral("type: snell\nserver:\nport: 44046\npsk:\nversion: 4")},
        {QStringLiteral("anytls"), QStringLiteral("type: anytls\nserver:\nport: 443\npassword:\nsni:")},
        {QStringLiteral("socks5"),
         QStringLiteral("type: socks5\nserver:\nport: 1080\nusername:\npassword:\nudp: true")},
        {QStringLiteral("http"), QStringLiteral("type: http\nserver:\nport: 8080\nusername:\npassword:")},
        {QStringLiteral("ssh"), QStringLiteral("type: ssh\nserver:\nport: 22\nusername:\npassword:")},
    };
    return templates;
}

std::optional<QString> landingProtocolOf(const QString& rawYaml) {
    // With the multiline option and no leading blanks in the pattern, only a top-level type line
    // matches.
    static const QRegularExpression typeLine(QStringLiteral("^type:\\s*(\\S+)"),
                                             QRegularExpression::MultilineOption);
    const auto match = typeLine.match(rawYaml);
    if (!match.hasMatch())
        return std::nullopt;
    // A protocol is found by comparing with each template's first line: "type: ss" gives
    // shadowsocks, while a quoted value such as 'ss' or a type with no template gives none.
    const QString wanted = QStringLiteral("type: ") + match.captured(1);
    for (const auto& [key, text] : landingTemplates())
        if (text.section(u'\n', 0, 0) == wanted)
            return key;
    return std::nullopt;
}

std::optional<QList<qsizetype>> landingOrder(const QStringList& names, const QSet<QString>& subscriptionNames,
                                             const QList<LandingNode>& landing, bool allowTop,
                                             NodeTags::IndexCache* cache) {
    // Which landing nodes the list holds: the list can hold tens of thousands of names, the landing
    // nodes are a handful, so the names are looked up among them rather than the other way round.
    // Every landing node the list names is placed (the first of any that share a name, at the place
    // of the name's first occurrence), so the names that stay where they are, the base, are the
    // ones of no landing node.
    QSet<QString> landingNames;
    for (const auto& node : landing)
        landingNames.insert(node.name);
    QHash<QString, qsizetype> present;
    QList<qsizetype> base;
    base.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (landingNames.contains(names[i])) {
            // Later occurrences of a landing name are neither placed nor in the base, so they drop
            // out and the result can be shorter than names: [A, L, B, L] with L on top gives
            // indices [1, 0, 2].
            if (!present.contains(names[i]))
                present.insert(names[i], i);
        } else
            base << i;
    }
    // No landing node is named, and the caller keeps the list as it is.
    if (present.isEmpty())
        return std::nullopt;
    QList<std::pair<const LandingNode*, qsizetype>> placed;
    // Iterating the landing list keeps the landing file's order within top, within each anchor's
    // followers and within end.
    for (const auto& node : landing)
        if (const auto it = present.constFind(node.name); it != present.constEnd()) {
            placed.append({&node, *it});
            present.erase(it); // the first node of each name
        }

    // Anchors are subscription nodes of the base list, matched by tag only when needed.
    std::optional<NodeTags::Index> ownAnchors;
    const NodeTags::Index* anchors = nullptr;
    const auto anchorOf = [&](const QString& after) -> std::optional<QString> {
        // The anchor index is built on the first after node only and covers the base names that
        // are subscription nodes; with a cache, the index comes from cache->index for these
        // candidates instead of being built per call.
        if (!anchors) {
            QStringList candidates;
            candidates.reserve(base.size());
            for (const qsizetype i : base)
                if (subscriptionNames.contains(names[i]))
                    candidates << names[i];
            anchors =
                cache ? &cache->index(std::move(candidates)) : &ownAnchors.emplace(std::move(candidates));
        }
        return anchors->resolve(after);
    };

    QList<qsizetype> top;
    QList<qsizetype> end;
    QHash<QString, QList<qsizetype>> followers;
    for (const auto& [node, at] : placed) {
        // With allowTop false a top node goes to the end; an after node with no after text or no
        // resolvable anchor also goes to the end.
        if (node->position == QStringLiteral("top") && allowTop) {
            top << at;
        } else if (node->position == QStringLiteral("after") && !node->after.isEmpty()) {
            if (const auto anchor = anchorOf(node->after))
                followers[*anchor] << at;
            else
                end << at;
        } else {
            end << at;
        }
    }

    QList<qsizetype> result = top;
    result.reserve(names.size());
    // The result is the top nodes, then the base with each anchor's followers right behind it,
    // then the end nodes.
    for (const qsizetype i : base) {
        result << i;
        // Followers go behind the anchor's first occurrence only.
        if (auto it = followers.find(names[i]); it != followers.end()) {
            result << *it;
            followers.erase(it);
        }
    }
    result << end;
    return result;
}

QStringList placeLanding(const QStringList& names, const QSet<QString>& subscriptionNames,
                         const QList<LandingNode>& landing, bool allowTop, NodeTags::IndexCache* cache) {
    const auto order = landingOrder(names, subscriptionNames, landing, allowTop, cache);
    // Without landing nodes in the list the input is returned unchanged.
    if (!order)
        return names;
    QStringList placed;
    placed.reserve(order->size());
    for (const qsizetype i : *order)
        placed << names[i];
    return placed;
}
