/*
 * Keeps the account's custom rules and landing nodes as two lists and applies the edits made to
 * them. addRule and editRule go through ruleRefusal, moveRule keeps each rule among the rules of
 * its own front or back section, and removals only check the index. The two lists are linked by
 * name alone: a rule's target, and a landing node's relay and after. saveLanding and
 * followSubscription rewrite those names after a rename.
 */
#include "state/account_lists.h"

#include <QRegularExpression>

#include "platform/errors.h"
#include "platform/strict_ip.h"
#include "profile/node_tags.h"
#include "state/app_strings.h"

namespace {

// The refusal of a payload speaks of what the rule's type expects.
const QString& invalidPayloadText(const AppStrings& strings, const QString& type) {
    // Both IP-CIDR types share one refusal text, any type starting with DOMAIN gets the domain
    // text, and every other type gets the plain one.
    if (type == QStringLiteral("IP-CIDR") || type == QStringLiteral("IP-CIDR6"))
        return strings.invalidRulePayload;
    if (type.startsWith(QStringLiteral("DOMAIN")))
        return strings.invalidDomainPayload;
    return strings.invalidPlainPayload;
}

} // namespace

void AccountLists::replace(QList<CustomRule> rules, QList<LandingNode> landing) {
    _rules = std::move(rules);
    _landing = std::move(landing);
}

bool AccountLists::isValidRulePayload(const QString& type, const QString& payload) {
    // Any blank, also those an input method types (U+3000) or a paste brings (U+00A0).
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // These checks hold for every type; only the two IP-CIDR types go on to the range check below.
    if (payload.isEmpty() || payload.contains(u',') || payload.contains(whiteSpace))
        return false;
    if (type != QStringLiteral("IP-CIDR") && type != QStringLiteral("IP-CIDR6"))
        return true;
    // A range as the core reads it: IPv4 in plain dotted decimal (Qt alone would also take "10.1" or
    // octal "010.0.0.0"), no IPv6 zone, and a prefix.
    const auto network = StrictIp::parseNetwork(payload);
    // The parse must succeed and the parsed network must carry a prefix.
    return network && network->prefix;
}

std::optional<QString> AccountLists::ruleRefusal(const CustomRule& rule, const AppStrings& strings,
                                                 std::optional<qsizetype> replacing) const {
    if (!isValidRulePayload(rule.type, rule.payload))
        return invalidPayloadText(strings, rule.type);
    // A second copy would never match anything the first does not.
    const QString line = rule.line();
    // With `replacing` empty, every index is compared. Editing rule 3 into its own unchanged line
    // is not a copy, because index 3 is skipped.
    for (qsizetype i = 0; i < _rules.size(); ++i)
        if (i != replacing && _rules[i].line() == line)
            return strings.duplicateCustomRule;
    return std::nullopt;
}

void AccountLists::addRule(const CustomRule& rule, const AppStrings& strings) {
    if (const auto refusal = ruleRefusal(rule, strings))
        throw FormatException(*refusal);
    _rules.append(rule);
}

bool AccountLists::editRule(qsizetype index, const CustomRule& rule, const AppStrings& strings) {
    if (index < 0 || index >= _rules.size())
        return false;
    CustomRule edited = rule;
    // The section always comes from the stored rule, so an edit can never move a rule between
    // front and back. The comparison below ignores whatever `front` the caller passed.
    edited.front = _rules[index].front;
    if (const auto refusal = ruleRefusal(edited, strings, index))
        throw FormatException(*refusal);
    // Validation runs first, so an unchanged but invalid rule still throws rather than returning
    // false.
    if (edited == _rules[index])
        return false;
    _rules[index] = edited;
    return true;
}

std::optional<qsizetype> AccountLists::moveRule(qsizetype index, int step) {
    if (index < 0 || index >= _rules.size() || (step != -1 && step != 1))
        return std::nullopt;
    const bool front = _rules[index].front;
    // Walks in the direction of `step`, skipping rules of the other section. With [F0, B1, F2],
    // moving index 0 down skips B1 and swaps with index 2, giving [F2, B1, F0], and returns 2. B1
    // keeps its place.
    for (qsizetype other = index + step; other >= 0 && other < _rules.size(); other += step) {
        if (_rules[other].front == front) {
            _rules.swapItemsAt(index, other);
            return other;
        }
    }
    return std::nullopt;
}

bool AccountLists::removeRule(qsizetype index) {
    if (index < 0 || index >= _rules.size())
        return false;
    _rules.removeAt(index);
    return true;
}

bool AccountLists::saveLanding(const LandingNode& landing, const QString& previous) {
    QList<LandingNode> updated;
    // Drops any other node already carrying the new name. A node named `previous` survives even
    // when the name is unchanged. Renaming A to B while a B exists removes that B and keeps A to
    // be replaced.
    for (const LandingNode& existing : _landing)
        if (existing.name != landing.name || existing.name == previous)
            updated.append(existing);
    qsizetype at = -1;
    // If several nodes are named `previous`, the last one is replaced. Replacing in place keeps
    // the node's position, and a new name with no match is appended.
    for (qsizetype i = 0; i < updated.size(); ++i)
        if (updated[i].name == previous)
            at = i;
    if (at >= 0)
        updated[at] = landing;
    else
        updated.append(landing);
    _landing = updated;

    bool retargeted = false;
    // Rules follow only a real rename; saving under the same name always returns false.
    if (previous != landing.name) {
        for (CustomRule& rule : _rules) {
            if (rule.target == previous) {
                rule.target = landing.name;
                retargeted = true;
            }
        }
    }
    return retargeted;
}

bool AccountLists::removeLanding(qsizetype index) {
    if (index < 0 || index >= _landing.size())
        return false;
    _landing.removeAt(index);
    return true;
}

QStringList AccountLists::subscriptionNodes(const QStringList& nodes) const {
    QSet<QString> landing;
    // The order of `nodes` is kept; only names that are landing nodes are dropped.
    for (const LandingNode& l : _landing)
        landing.insert(l.name);
    QStringList out;
    for (const QString& name : nodes)
        if (!landing.contains(name))
            out << name;
    return out;
}

QSet<QString> AccountLists::relayBroken(const QStringList& nodes) const {
    QSet<QString> broken;
    // An empty node list marks no landing node broken.
    if (nodes.isEmpty())
        return broken;
    const QStringList subscription = subscriptionNodes(nodes);
    for (const LandingNode& landing : _landing)
        if (!landing.relay.isEmpty() && !NodeTags::resolve(landing.relay, subscription))
            broken.insert(landing.name);
    return broken;
}

AccountLists::Followed AccountLists::followSubscription(const QStringList& nodes,
                                                        const QList<GroupInfo>& groups) {
    Followed followed;

    // Landing node references into the subscription (the sets of every node are made only when
    // something refers to them: a large subscription has tens of thousands).
    QSet<QString> subscription;
    QStringList subscriptionList;
    // The node set is built only when there are landing nodes to check against it.
    if (!_landing.isEmpty()) {
        subscriptionList = subscriptionNodes(nodes);
        subscription = QSet<QString>(subscriptionList.begin(), subscriptionList.end());
        // Rebuilt from the set, so the list given to resolve holds each name once, in the set's
        // order.
        subscriptionList = QStringList(subscription.begin(), subscription.end());
    }
    const auto staleTarget = [&](const QString& reference) -> std::optional<QString> {
        // An empty reference, or one that still names a node exactly, is left as it is; only a
        // missing name is resolved.
        if (reference.isEmpty() || subscription.contains(reference))
            return std::nullopt;
        return NodeTags::resolve(reference, subscriptionList);
    };
    for (LandingNode& landing : _landing) {
        if (const auto relay = staleTarget(landing.relay)) {
            landing.relay = *relay;
            followed.landing = true;
        }
        if (const auto after = staleTarget(landing.after)) {
            landing.after = *after;
            followed.landing = true;
        }
    }

    // Custom rule targets that name a node.
    QSet<QString> targets;
    // Rule targets may also name a group, so group names count as current. Rules are resolved
    // against every node, landing nodes included.
    if (!_rules.isEmpty()) {
        targets = QSet<QString>(nodes.begin(), nodes.end());
        for (const GroupInfo& group : groups)
            targets.insert(group.name);
    }
    for (CustomRule& rule : _rules) {
        if (targets.contains(rule.target))
            continue;
        if (const auto resolved = NodeTags::resolve(rule.target, nodes)) {
            rule.target = *resolved;
            followed.rules = true;
        }
    }
    return followed;
}
