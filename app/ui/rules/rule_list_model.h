#pragma once

#include <QAbstractListModel>

#include "core/clash_api.h"
#include "profile/custom_rule.h"

// The routing rules in force, narrowed by a search text: rows are the rules whose payload, type or
// proxy, lower-cased, contains it; a type also matches in the other spelling of rule types ("IP-CIDR"
// of the profile, "IPCIDR" of the core).
class RuleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit RuleListModel(QObject* parent = nullptr);

    void setRules(const QList<RuleEntry>& rules);
    // Shown beside the type of the rules the client added for the LAN bypass.
    void setLanBypassLabel(const QString& label);
    // Trimmed and lower-cased by the caller.
    void setQuery(const QString& query);
    const QList<RuleEntry>& rules() const { return _rules; }
    const RuleEntry& at(int row) const { return _rules[_shown[row]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // A rule type lower-cased without hyphens: the same for "IP-CIDR" and "IPCIDR".
    static QString ruleTypeKey(const QString& type);

private:
    void refilter();

    QList<RuleEntry> _rules;
    QList<QString> _haystacks; // per rule: payload, type and proxy lower-cased, one per line
    QList<QString> _typeKeys;  // per rule: ruleTypeKey of its type
    QList<int> _shown;
    QString _query;
    QString _lanBypassLabel;
};

// The user's own rules in stored order, each with buttons to move it up and down, to edit it and
// to delete it.
class CustomRuleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CustomRuleListModel(QObject* parent = nullptr);

    // The row buttons' icons, left to right.
    static const QStringList& buttonIcons();

    // `buttonTips`: the tips of the buttons, in the order of buttonIcons(). A list of the same length
    // changes the rows in place (the current row and the scroll position stay); another one resets.
    void setRules(const QList<CustomRule>& rules, const QString& front, const QString& back,
                  const QStringList& buttonTips);
    const QList<CustomRule>& rules() const { return _rules; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<CustomRule> _rules;
    QString _front;
    QString _back;
    QStringList _buttonTips;
};
