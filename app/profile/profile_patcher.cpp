#include "profile/profile_patcher.h"

#include "core/controller_secret.h"
#include "core/core_names.h"

#include <QCryptographicHash>
#include <QSet>
#include <unordered_set>

#include "platform/errors.h"
#include "profile/node_tags.h"
#include "profile/profile_json.h"
#include "profile/profile_value.h"
#include "profile/profile_yaml.h"

namespace {

QString qs(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A value's plain text form (as toText gives it), without the intermediate copy for text and numbers:
// node and group names are read this way by the thousand.
QString qs(const ProfileValue& value) {
    switch (value.kind()) {
    case ProfileValue::Kind::String:
    case ProfileValue::Kind::Int:
    case ProfileValue::Kind::Float:
        return qs(value.scalarText());
    default:
        return qs(value.toText());
    }
}

// `name` as it reads back from the profile's UTF-8: itself, unless it holds an unpaired surrogate,
// which UTF-8 cannot carry.
QString asWritten(const QString& name) {
    return QStringView(name).isValidUtf16() ? name : qs(name.toStdString());
}

// The UTF-8 form of a name, encoded straight into the string: group members are converted by the
// thousand, and toStdString makes an intermediate copy of each. Text with an unpaired surrogate
// takes toStdString's way, which decides what stands for it.
std::string utf8(const QString& text) {
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype count = text.size();
    std::size_t size = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < count && QChar::isLowSurrogate(units[i + 1])) {
            size += 4;
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return text.toStdString();
        } else {
            size += 3;
        }
    }
    std::string out(size, '\0');
    char* o = out.data();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (QChar::isHighSurrogate(c)) // paired: checked above
            c = QChar::surrogateToUcs4(char16_t(c), units[++i]);
        if (c < 0x80) {
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

ProfileValue stringList(const QStringList& items) {
    ProfileValue::List list;
    list.reserve(items.size());
    for (const auto& item : items)
        list.push_back(ProfileValue::string(utf8(item)));
    return ProfileValue::list(std::move(list));
}

// The entries of a list value as text; empty when the value is absent or not a list.
QStringList textsOf(const ProfileValue* value) {
    QStringList out;
    if (!value || !value->isList())
        return out;
    out.reserve(qsizetype(value->items().size()));
    for (const auto& item : value->items())
        out << qs(item);
    return out;
}

// A subscription decides proxies and rules, not what listens on this machine or changes it: its
// own inbound ports, listeners and tunnels, inbound authentication, firewall rules, the system clock
// (TUN runs the core as administrator) and the certificates of inbound TLS.
const char* const removedInboundKeys[] = {
    "port",      "socks-port",   "redir-port",  "tproxy-port",    "listeners",          "tunnels",
    "ss-config", "vmess-config", "tuic-server", "authentication", "skip-auth-prefixes", "iptables",
    "ntp",       "tls",
};

const char* const removedControllerKeys[] = {
    "external-controller-unix", "external-controller-pipe", "external-controller-tls", "external-ui",
    "external-ui-url",          "external-ui-name",         "external-doh-server",
};

const char* const lanAllowedIps[] = {
    "127.0.0.0/8",    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
    "169.254.0.0/16", "::1/128",    "fc00::/7",      "fe80::/10",
};

// A subscription decides what providers download, never where the files go: every provider path
// is moved into the providers folder of the data directory.
void confineProviderPaths(ProfileValue& profile) {
    for (const char* section : {"proxy-providers", "rule-providers"}) {
        ProfileValue* providers = profile.find(section);
        if (!providers || !providers->isMap())
            continue;
        for (auto& provider : providers->entries()) {
            ProfileValue* path = provider.value.find("path");
            if (path && !path->isNull())
                *path = ProfileValue::string(ProfilePatcher::_providerPath(path->toText()));
        }
    }
}

// Steps that give the profile its landing proxies; returns the names of the added nodes in order.
QStringList addLandingProxies(ProfileValue& profile, const QList<LandingNode>& landingNodes,
                              const QStringList& subscriptionNames, NodeTags::IndexCache& cache) {
    ProfileValue* existing = profile.find("proxies");
    ProfileValue proxies = existing && existing->isList() ? std::move(*existing) : ProfileValue::list();
    QStringList added;
    const NodeTags::Index* relays = nullptr;
    for (const auto& landing : landingNodes) {
        ProfileValue node;
        try {
            node = ProfileYaml::parse(landing.rawYaml.toStdString());
        } catch (const std::exception&) {
            continue;
        }
        if (!LandingNode::hasEndpoint(node))
            continue;
        node.set("name", ProfileValue::string(landing.name.toStdString()));
        if (!landing.relay.isEmpty()) {
            if (!relays)
                relays = &cache.index(subscriptionNames);
            if (const auto relay = relays->resolve(landing.relay))
                node.set("dialer-proxy", ProfileValue::string(relay->toStdString()));
        }
        proxies.items().push_back(std::move(node));
        added << landing.name;
    }
    profile.set("proxies", std::move(proxies));
    return added;
}

QStringList proxyNames(const ProfileValue* proxies) {
    QStringList names;
    if (!proxies || !proxies->isList())
        return names;
    names.reserve(qsizetype(proxies->items().size()));
    for (const auto& proxy : proxies->items())
        if (const ProfileValue* name = proxy.find("name"))
            names << qs(*name);
    return names;
}

// Appends each name of `gained` that `members` lacks. A list of a few names (most groups, which gain
// only the landing nodes) is searched in place; a set of its names would cost more to build than the
// searches it saves.
void addMissing(QStringList& members, const QStringList& gained) {
    const bool few = members.size() + gained.size() < NodeTags::Index::shortList;
    QSet<QString> have;
    if (!few)
        have = QSet<QString>(members.begin(), members.end());
    for (const auto& name : gained) {
        if (few ? members.contains(name) : have.contains(name))
            continue;
        members << name;
        if (!few)
            have.insert(name);
    }
}

// A group's new member list: `members` at the places of `order` (all of them as they stand without
// one), and `members` becomes those names. The group's own members, the first ones, move out of
// `ownItems` as the profile holds them (as text); only the names it gained are written out.
ProfileValue orderedMembers(QStringList& members, ProfileValue::List* ownItems,
                            const std::optional<QList<qsizetype>>& order) {
    const qsizetype own = ownItems ? qsizetype(ownItems->size()) : 0;
    const qsizetype count = order ? order->size() : members.size();
    ProfileValue::List items;
    items.reserve(std::size_t(count));
    QStringList placed;
    if (order)
        placed.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = order ? (*order)[i] : i;
        if (order)
            placed << members[at];
        if (at >= own) {
            items.push_back(ProfileValue::string(utf8(members[at])));
            continue;
        }
        ProfileValue& item = (*ownItems)[std::size_t(at)];
        items.push_back(item.isString() ? std::move(item) : ProfileValue::string(item.toText()));
    }
    if (order)
        members = std::move(placed);
    return ProfileValue::list(std::move(items));
}

// Fills the select groups: the first gets every node it lacks, later ones the landing nodes; then
// landing nodes are placed. Returns the main group; `filled` gets the members of each select group by
// its place in the group list.
QString fillSelectGroups(ProfileValue& profile, const QStringList& nodes, const QStringList& added,
                         const QSet<QString>& subscriptionSet, const QList<LandingNode>& placed,
                         NodeTags::IndexCache& cache, QHash<qsizetype, QStringList>& filled) {
    QString mainGroup(CoreNames::global);
    ProfileValue* groups = profile.find("proxy-groups");
    if (!groups || !groups->isList())
        return mainGroup;
    bool first = true;
    qsizetype index = -1;
    for (auto& group : groups->items()) {
        ++index;
        if (!group.isMap())
            continue;
        const ProfileValue* type = group.find("type");
        if (!type || type->toText() != "select")
            continue;
        ProfileValue* proxies = group.find("proxies");
        QStringList members = textsOf(proxies); // one for each item of the list, in its order
        ProfileValue::List* ownItems = proxies && proxies->isList() ? &proxies->items() : nullptr;
        addMissing(members, first ? nodes : added);
        const auto order = landingOrder(members, subscriptionSet, placed, first, &cache);
        group.set("proxies", orderedMembers(members, ownItems, order));
        filled.insert(index, std::move(members));
        if (first) {
            if (const ProfileValue* name = group.find("name"))
                mainGroup = qs(*name);
        }
        first = false;
    }
    return mainGroup;
}

// Every named group; the select groups' members from `filled` rather than read back from the profile.
QList<GroupInfo> groupInfos(const ProfileValue& profile, QHash<qsizetype, QStringList>& filled) {
    QList<GroupInfo> out;
    const ProfileValue* groups = profile.find("proxy-groups");
    if (!groups || !groups->isList())
        return out;
    qsizetype index = -1;
    for (const auto& group : groups->items()) {
        ++index;
        const ProfileValue* name = group.find("name");
        if (!name)
            continue;
        GroupInfo info;
        info.name = qs(*name);
        if (const ProfileValue* type = group.find("type"))
            info.type = qs(*type);
        if (auto it = filled.find(index); it != filled.end()) {
            info.members = std::move(*it);
            for (QString& member : info.members)
                member = asWritten(member);
        } else {
            info.members = textsOf(group.find("proxies"));
        }
        out << info;
    }
    return out;
}

bool isMatchRule(const std::string& rule) {
    std::size_t i = 0;
    while (i < rule.size() && (rule[i] == ' ' || (rule[i] >= '\t' && rule[i] <= '\r')))
        ++i;
    if (i < rule.size() && static_cast<unsigned char>(rule[i]) >= 0x80) {
        // Other white space: let Qt decide what counts as blank.
        return qs(rule).trimmed().toUpper().startsWith(QStringLiteral("MATCH,"));
    }
    static constexpr std::string_view match = "MATCH,";
    if (rule.size() - i < match.size())
        return false;
    for (std::size_t k = 0; k < match.size(); ++k) {
        char c = rule[i + k];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != match[k])
            return false;
    }
    return true;
}

// Front rules before all subscription rules, the others just before the first MATCH rule.
void mergeCustomRules(ProfileValue& profile, const QList<CustomRule>& customRules, const QStringList& nodes,
                      const QList<GroupInfo>& groups, NodeTags::IndexCache& cache) {
    // A target is known when it names a node or a group exactly; the nodes' index answers the first.
    const NodeTags::Index& byTag = cache.index(nodes);
    QSet<QString> groupNames;
    for (const auto& group : groups)
        groupNames.insert(group.name);
    ProfileValue::List front;
    ProfileValue::List back;
    for (const auto& rule : customRules) {
        QString line = rule.line();
        if (!groupNames.contains(rule.target) && !byTag.contains(rule.target)) {
            if (const auto node = byTag.resolve(rule.target))
                line = rule.type + u',' + rule.payload + u',' + *node;
        }
        (rule.front ? front : back).push_back(ProfileValue::string(line.toStdString()));
    }

    ProfileValue::List existing;
    if (ProfileValue* rules = profile.find("rules"); rules && rules->isList())
        existing = std::move(rules->items());
    ProfileValue::List merged;
    merged.reserve(front.size() + existing.size() + back.size());
    for (auto& rule : front)
        merged.push_back(std::move(rule));
    bool backPlaced = false;
    for (auto& entry : existing) {
        std::string text = entry.isString() ? std::move(entry.stringText()) : entry.toText();
        if (!backPlaced && isMatchRule(text)) {
            for (auto& rule : back)
                merged.push_back(std::move(rule));
            backPlaced = true;
        }
        merged.push_back(ProfileValue::string(std::move(text)));
    }
    if (!backPlaced)
        for (auto& rule : back)
            merged.push_back(std::move(rule));
    profile.set("rules", ProfileValue::list(std::move(merged)));
}

void writeTun(ProfileValue& profile, bool tun, bool strictRoute, const QStringList& excluded) {
    if (!tun) {
        profile.remove("tun");
        return;
    }
    ProfileValue section = ProfileValue::map();
    section.set("enable", ProfileValue::boolean(true));
    section.set("stack", ProfileValue::string("gvisor"));
    section.set("auto-route", ProfileValue::boolean(true));
    section.set("auto-detect-interface", ProfileValue::boolean(true));
    section.set("strict-route", ProfileValue::boolean(strictRoute));
    section.set("dns-hijack", ProfileValue::list({ProfileValue::string("any:53")}));
    if (!excluded.isEmpty())
        section.set("route-exclude-address", stringList(excluded));
    profile.set("tun", std::move(section));
}

} // namespace

ProfileValue ProfilePatcher::_mutable(std::string_view yaml) {
    try {
        return ProfileYaml::parse(yaml);
    } catch (const ProfileYaml::LimitException&) {
        // Deeper or larger than any configuration: no more a clash configuration than a plain word.
        throw FormatException(invalidProfileMessage);
    } catch (const ProfileYaml::ParseError& e) {
        throw FormatException(QString::fromUtf8(e.what()));
    }
}

std::string ProfilePatcher::_providerPath(const std::string& requested) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(requested), QCryptographicHash::Sha256).toHex();
    std::string path = "./providers/" + digest.left(16).toStdString();
    // Keep a short alphanumeric extension of the last path segment, so the core still sees the
    // file kind (".yaml", ".mrs", ".txt").
    const auto slash = requested.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? requested : requested.substr(slash + 1);
    const auto dot = fileName.rfind('.');
    if (dot != std::string::npos && dot + 1 < fileName.size() && fileName.size() - dot - 1 <= 10) {
        const std::string extension = fileName.substr(dot + 1);
        bool plain = true;
        for (char c : extension)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        if (plain)
            path += "." + extension;
    }
    return path;
}

PatchedProfile ProfilePatcher::build(QStringView subscription, const QList<CustomRule>& customRules,
                                     const QList<LandingNode>& landingNodes, int mixedPort,
                                     const QString& mode, bool tun, const ProfileBuildOptions& options) {
    return build(QByteArrayView(subscription.toUtf8()), customRules, landingNodes, mixedPort, mode, tun,
                 options);
}

PatchedProfile ProfilePatcher::build(QByteArrayView subscription, const QList<CustomRule>& customRules,
                                     const QList<LandingNode>& landingNodes, int mixedPort,
                                     const QString& mode, bool tun, const ProfileBuildOptions& options) {
    ProfileValue profile = _mutable(std::string_view(subscription.data(), std::size_t(subscription.size())));
    if (!profile.isMap())
        throw FormatException(invalidProfileMessage);

    const QString controller = QStringLiteral("127.0.0.1:") + QString::number(options.controllerPort);

    for (const char* key : removedInboundKeys)
        profile.remove(key);
    profile.set("mixed-port", ProfileValue::integer(std::to_string(mixedPort)));
    profile.set("allow-lan", ProfileValue::boolean(options.allowLan));
    if (options.allowLan) {
        profile.set("bind-address", ProfileValue::string("*"));
        ProfileValue::List allowed;
        for (const char* range : lanAllowedIps)
            allowed.push_back(ProfileValue::string(range));
        profile.set("lan-allowed-ips", ProfileValue::list(std::move(allowed)));
    } else {
        profile.remove("bind-address");
        profile.remove("lan-allowed-ips");
    }
    profile.remove("lan-disallowed-ips");

    if (ProfileValue* dns = profile.find("dns"); dns && dns->isMap()) {
        if (options.dropDnsListen)
            dns->remove("listen");
        if (!options.fakeIpRange.isEmpty())
            dns->set("fake-ip-range", ProfileValue::string(options.fakeIpRange.toStdString()));
    }

    profile.set("external-controller", ProfileValue::string(controller.toStdString()));
    profile.set("secret", ProfileValue::string(options.secret.toStdString()));
    ProfileValue cors = ProfileValue::map();
    cors.set("allow-origins", ProfileValue::list({ProfileValue::string(corsOrigin.toStdString())}));
    cors.set("allow-private-network", ProfileValue::boolean(false));
    profile.set("external-controller-cors", std::move(cors));
    for (const char* key : removedControllerKeys)
        profile.remove(key);
    profile.set("mode", ProfileValue::string(mode.toStdString()));
    profile.set("log-level", ProfileValue::string("warning"));
    confineProviderPaths(profile);

    // Landing nodes: relays are looked up among the subscription's own proxies only.
    NodeTags::IndexCache cache;
    const ProfileValue* subscriptionProxies = profile.find("proxies");
    const QStringList subscriptionNames = subscriptionProxies && subscriptionProxies->isList()
                                              ? proxyNames(subscriptionProxies)
                                              : QStringList();
    const QSet<QString> subscriptionSet(subscriptionNames.begin(), subscriptionNames.end());
    const QStringList added = addLandingProxies(profile, landingNodes, subscriptionNames, cache);
    const QSet<QString> addedSet(added.begin(), added.end());
    QList<LandingNode> placed;
    for (const auto& node : landingNodes)
        if (addedSet.contains(node.name))
            placed << node;

    // The proxies' names now: the subscription's, then the landing nodes added behind them.
    QStringList allNames = subscriptionNames;
    allNames.reserve(subscriptionNames.size() + added.size());
    for (const QString& name : added)
        allNames << asWritten(name);
    const QStringList nodes = placeLanding(allNames, subscriptionSet, placed, true, &cache);
    QHash<qsizetype, QStringList> filled;
    const QString mainGroup = fillSelectGroups(profile, nodes, added, subscriptionSet, placed, cache, filled);
    const QList<GroupInfo> groups = groupInfos(profile, filled);

    if (!customRules.isEmpty())
        mergeCustomRules(profile, customRules, nodes, groups, cache);
    _applyBypass(profile, options.bypass);
    writeTun(profile, tun, options.strictRoute, options.bypass.cidrs);

    PatchedProfile result;
    // Writing out every node of a large subscription is the costliest step after reading it: a
    // build for the lists alone (the cache read at start-up) skips it.
    if (options.withText) {
        // Room for the whole text at once (the JSON form is rarely larger than half again the
        // subscription): growing a buffer of megabytes step by step copies it each time.
        result.text.reserve(std::size_t(subscription.size() + subscription.size() / 2 + 4096));
        ProfileJson::writeTo(result.text, profile);
    }
    result.mixedPort = mixedPort;
    result.controller = controller;
    result.secret = options.secret;
    result.mainGroup = mainGroup;
    result.nodes = nodes;
    result.groups = groups;
    return result;
}

QString ProfilePatcher::newControllerSecret() {
    return ::newControllerSecret();
}
