/*
 * Stores a subscription's node and group lists in a JSON file tied to the subscription's bytes and
 * its landing nodes. encode writes the fields in a fixed order, with members as places in the node
 * list where possible. Reader walks them in that same order, rejecting the file on any mismatched
 * stamp, order, type or index. load checks the file size, stamps the subscription file and
 * decodes; save writes through writeFileAtomically.
 */
#include "state/profile_lists.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "platform/atomic_file.h"

namespace {

// A file with any other version is rejected.
constexpr int formatVersion = 1;
// Far beyond the lists of the largest subscription the client reads (32 MiB).
constexpr qint64 maxFileSize = 64LL * 1024 * 1024;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

std::string hashText(const ProfileStamp& profile) {
    // The hash as lowercase hexadecimal text, stored as a string; reading compares against the
    // same text.
    return QByteArray::number(profile.hash, 16).toStdString();
}

using namespace simdjson;

// Reads the file's fields in the order they are written; any other shape is a damaged file.
class Reader {
public:
    Reader(const ProfileStamp& profile, const QString& landingKey)
        : _profile(profile)
        , _landingKey(landingKey.toStdString()) {}

    std::optional<ProfileLists> read(const QByteArray& text) {
        ondemand::parser parser;
        const padded_string padded(text.constData(), size_t(text.size()));
        ondemand::document document;
        ondemand::object root;
        // Each simdjson get returns an error code that is true on failure, so every check reads as
        // "if it failed, give up"; a bad parse or a non-object root yields none.
        if (parser.iterate(padded).get(document) || document.get_object().get(root))
            return std::nullopt;
        ProfileLists lists;
        for (auto field : root) {
            std::string_view key;
            ondemand::value value;
            if (field.unescaped_key().get(key) || field.value().get(value))
                return std::nullopt;
            if (!readField(key, value, lists))
                return std::nullopt;
        }
        // Every field, each once (a repeated one would have failed its order check).
        if (_next != 7)
            return std::nullopt;
        return lists;
    }

private:
    bool readField(std::string_view key, ondemand::value& value, ProfileLists& lists) {
        // The fields that name the subscription come first, so that a file of another copy is left
        // before its lists are read.
        static constexpr std::string_view order[] = {"version",   "landing", "profileSize", "profileHash",
                                                     "mainGroup", "nodes",   "groups"};
        // A key out of order, or any field past the seventh, rejects the file.
        if (_next >= std::size(order) || key != order[_next])
            return false;
        int64_t number = 0;
        std::string_view text;
        // _next advances before the case runs, so a repeated key is compared with the next
        // expected name and fails.
        switch (_next++) {
        case 0:
            // Stamp fields must equal the expected values exactly: a profileSize of 1000 against a
            // subscription of 1001 bytes rejects the whole file.
            return !value.get_int64().get(number) && number == formatVersion;
        case 1:
            return !value.get_string().get(text) && text == _landingKey;
        case 2:
            return !value.get_int64().get(number) && number == _profile.size;
        case 3:
            return !value.get_string().get(text) && text == hashText(_profile);
        case 4:
            if (value.get_string().get(text))
                return false;
            lists.mainGroup = qs(text);
            return true;
        case 5:
            // Nodes must be read before groups, since group members may refer to node places.
            return readNodes(value, lists.nodes);
        default:
            return readGroups(value, lists);
        }
    }

    static bool readNodes(ondemand::value& value, QStringList& nodes) {
        ondemand::array array;
        if (value.get_array().get(array))
            return false;
        for (auto item : array) {
            std::string_view name;
            if (item.get_string().get(name))
                return false;
            nodes << qs(name);
        }
        return true;
    }

    static bool readGroups(ondemand::value& value, ProfileLists& lists) {
        ondemand::array array;
        if (value.get_array().get(array))
            return false;
        for (auto item : array) {
            ondemand::object object;
            if (item.get_object().get(object))
                return false;
            GroupInfo group;
            int fields = 0;
            for (auto field : object) {
                std::string_view key;
                ondemand::value member;
                if (field.unescaped_key().get(key) || field.value().get(member))
                    return false;
                std::string_view text;
                // Group keys must be name, type, members, in that order; fields counts the keys
                // seen, so an extra, repeated or misplaced key fails.
                if (key == "name" && fields == 0) {
                    if (member.get_string().get(text))
                        return false;
                    group.name = qs(text);
                } else if (key == "type" && fields == 1) {
                    if (member.get_string().get(text))
                        return false;
                    group.type = qs(text);
                } else if (key == "members" && fields == 2) {
                    if (!readMembers(member, lists.nodes, group.members))
                        return false;
                } else {
                    return false;
                }
                ++fields;
            }
            // A group missing any of the three keys is rejected.
            if (fields != 3)
                return false;
            lists.groups << group;
        }
        return true;
    }

    // A member is a node's place in the node list (the node's own text is shared) or a name.
    static bool readMembers(ondemand::value& value, const QStringList& nodes, QStringList& members) {
        ondemand::array array;
        if (value.get_array().get(array))
            return false;
        for (auto item : array) {
            ondemand::value member;
            ondemand::json_type type;
            if (item.get(member) || member.type().get(type))
                return false;
            if (type == ondemand::json_type::number) {
                int64_t at = 0;
                // A place must lie inside the node list already read: 0 to 4 when there are five
                // nodes.
                if (member.get_int64().get(at) || at < 0 || at >= nodes.size())
                    return false;
                // A number resolves to that node's text; a string is taken as the member name as
                // written.
                members << nodes.at(qsizetype(at));
            } else {
                std::string_view name;
                if (member.get_string().get(name))
                    return false;
                members << qs(name);
            }
        }
        return true;
    }

    ProfileStamp _profile;
    std::string _landingKey;
    size_t _next = 0;
};

} // namespace

ProfileStamp ProfileStamp::of(QByteArrayView bytes) {
    // Qt's hash of a block with a fixed seed: fast (a large subscription in about a millisecond)
    // and the same in every run of one build. Another Qt may hash otherwise; its first start then
    // reads the subscription once and writes the file again.
    return ProfileStamp{bytes.size(), quint64(qHashBits(bytes.data(), size_t(bytes.size()), 0))};
}

ProfileStamp ProfileStamp::ofFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return of(file.readAll());
}

namespace ProfileListsFile {

QString landingKey(const QList<LandingNode>& landingNodes) {
    // No landing nodes gives an empty key, which the file stores and compares like any other.
    if (landingNodes.isEmpty())
        return QString();
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const LandingNode& node : landingNodes)
        array.push_back(node.toJson());
    // Compact JSON of each node in order, with invalid UTF-8 replaced rather than throwing; its
    // SHA-256 hex is the key, so any change to the landing nodes or their order invalidates the
    // file.
    const std::string text = array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
}

QByteArray encode(const ProfileLists& lists, const ProfileStamp& profile, const QString& landingKey) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = formatVersion;
    out["landing"] = utf8(landingKey);
    out["profileSize"] = profile.size;
    out["profileHash"] = hashText(profile);
    out["mainGroup"] = utf8(lists.mainGroup);
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    QHash<QString, qsizetype> placeOf;
    placeOf.reserve(lists.nodes.size());
    for (qsizetype i = 0; i < lists.nodes.size(); ++i) {
        nodes.push_back(utf8(lists.nodes[i]));
        placeOf.insert(lists.nodes[i], i); // a repeated name: its last place, which holds the same text
    }
    out["nodes"] = std::move(nodes);
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const GroupInfo& group : lists.groups) {
        nlohmann::ordered_json members = nlohmann::ordered_json::array();
        for (const QString& member : group.members) {
            const auto at = placeOf.constFind(member);
            // Members that are also nodes are written as their place in the node list, so a node
            // listed by many groups keeps its text once; other members are written as text.
            if (at != placeOf.constEnd())
                members.push_back(*at);
            else
                members.push_back(utf8(member));
        }
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["name"] = utf8(group.name);
        entry["type"] = utf8(group.type);
        entry["members"] = std::move(members);
        groups.push_back(std::move(entry));
    }
    out["groups"] = std::move(groups);
    return QByteArray::fromStdString(
        out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<ProfileLists> decode(const QByteArray& text, const ProfileStamp& profile,
                                   const QString& landingKey) {
    if (profile.size < 0)
        return std::nullopt;
    // A fresh Reader per call, since its field position starts at zero.
    return Reader(profile, landingKey).read(text);
}

bool save(const QString& path, const ProfileLists& lists, const ProfileStamp& profile,
          const QString& landingKey, QString* error) {
    // The whole file is encoded in memory first, then written with writeFileAtomically, whose
    // result is returned.
    return writeFileAtomically(path, encode(lists, profile, landingKey), error);
}

std::optional<ProfileLists> load(const QString& path, const QString& profilePath, const QString& landingKey) {
    QFile file(path);
    // An unopenable file, or one over 64 MiB, yields none before anything is read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return std::nullopt;
    // The subscription is read and hashed on every load, so its bytes decide whether the lists
    // still apply.
    const ProfileStamp profile = ProfileStamp::ofFile(profilePath);
    // A negative size marks a stamp that could not be made, and the lists are then not used.
    if (profile.size < 0)
        return std::nullopt;
    return decode(file.readAll(), profile, landingKey);
}

} // namespace ProfileListsFile
