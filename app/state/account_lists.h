#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "profile/custom_rule.h"
#include "profile/group_info.h"
#include "profile/landing_node.h"

struct AppStrings;

// The signed-in account's own additions to every profile it connects with: its custom rules and
// landing nodes, with the edits the rules and landing screens make and the renames that follow the
// subscription. Saving them and pushing them into a running core stay with the controller.
class AccountLists {
public:
    const QList<CustomRule>& customRules() const { return _rules; }
    const QList<LandingNode>& landingNodes() const { return _landing; }

    void replace(QList<CustomRule> rules, QList<LandingNode> landing);

    // A payload the core takes for the rule type: no blank or comma, and an IP-CIDR(6) rule a
    // strict range with a prefix.
    static bool isValidRulePayload(const QString& type, const QString& payload);
    // Why `rule` cannot be stored (an invalid payload, or a copy of another rule), none when it can.
    // `replacing`: the index of the rule it would take the place of, which it may equal.
    std::optional<QString> ruleRefusal(const CustomRule& rule, const AppStrings& strings,
                                       std::optional<qsizetype> replacing = std::nullopt) const;
    // Appends `rule`; FormatException with the refusal for an invalid payload or a second copy.
    void addRule(const CustomRule& rule, const AppStrings& strings);
    // Gives the rule at `index` the type, payload and target of `rule`; it keeps its section and its
    // place. FormatException with the refusal as for adding (nothing changes then); false for an
    // index outside the list or when nothing would change.
    bool editRule(qsizetype index, const CustomRule& rule, const AppStrings& strings);
    // Moves the rule at `index` one place up (`step` -1) or down (+1) among the rules of its own
    // section (front or back), past any rules of the other section between; the other section's
    // rules keep their places. Its new index, or none when it is already first (last) of its section
    // or `index` is outside the list.
    std::optional<qsizetype> moveRule(qsizetype index, int step);
    // False for an index outside the list.
    bool removeRule(qsizetype index);

    // Saves `landing` in place of the landing node named `previous` (appended when there is none);
    // another one that already carries the new name gives way. Custom rules that named `previous`
    // follow a rename; true when any did.
    bool saveLanding(const LandingNode& landing, const QString& previous);
    // False for an index outside the list.
    bool removeLanding(qsizetype index);

    // The subscription's nodes, without the landing nodes the lists were built with.
    QStringList subscriptionNodes(const QStringList& nodes) const;
    // The landing nodes whose relay no longer names a node of the subscription.
    QSet<QString> relayBroken(const QStringList& nodes) const;

    // After the subscription changed: landing node references and custom rule targets that name a
    // node renamed since (a tag changed) follow it. Each flag says whether that list changed.
    struct Followed {
        bool landing = false;
        bool rules = false;
    };
    Followed followSubscription(const QStringList& nodes, const QList<GroupInfo>& groups);

private:
    QList<CustomRule> _rules;
    QList<LandingNode> _landing;
};
