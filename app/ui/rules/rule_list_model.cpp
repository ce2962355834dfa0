/*
 * Two list models for the rule views. RuleListModel keeps every rule and `_shown`, the indices of
 * those that match the search. setRules and setQuery both recompute `_shown` inside a model reset.
 * setRules builds the lower-cased search text and the normalised type key of each rule up front,
 * so filtering only runs substring tests. CustomRuleListModel lists the stored custom rules
 * unfiltered, with the row buttons given through ButtonsRole and ButtonTipsRole. It resets only
 * when the number of rules changes.
 */
#include "ui/rules/rule_list_model.h"

#include "ui/widgets/info_row_delegate.h"

RuleListModel::RuleListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void RuleListModel::setRules(const QList<RuleEntry>& rules) {
    // The haystacks and type keys are rebuilt in the same reset, so `_haystacks[i]` and
    // `_typeKeys[i]` always describe `_rules[i]`.
    beginResetModel();
    _rules = rules;
    _haystacks.clear();
    _haystacks.reserve(rules.size());
    _typeKeys.clear();
    _typeKeys.reserve(rules.size());
    // One field per line, so a search never matches across two fields.
    for (const RuleEntry& rule : rules) {
        _haystacks
            << (rule.payload + QLatin1Char('\n') + rule.type + QLatin1Char('\n') + rule.proxy).toLower();
        _typeKeys << ruleTypeKey(rule.type);
    }
    refilter();
    endResetModel();
}

void RuleListModel::setQuery(const QString& query) {
    // An unchanged query skips the reset, which would lose the view's current row.
    if (query == _query)
        return;
    beginResetModel();
    _query = query;
    refilter();
    endResetModel();
}

QString RuleListModel::ruleTypeKey(const QString& type) {
    QString key = type.toLower();
    // Example: "DOMAIN-SUFFIX" becomes "domainsuffix", the same as the core's "DomainSuffix".
    key.remove(QLatin1Char('-'));
    return key;
}

void RuleListModel::setLanBypassLabel(const QString& label) {
    if (label == _lanBypassLabel)
        return;
    _lanBypassLabel = label;
    // Every LAN bypass row's subtitle carries the label, so all shown rows are reported changed.
    // The guard avoids index(-1) when nothing is shown.
    if (!_shown.isEmpty())
        emit dataChanged(index(0), index(int(_shown.size()) - 1));
}

void RuleListModel::refilter() {
    _shown.clear();
    // The core names rule types its own way ("IPCIDR", "DomainSuffix"), the profile and the editor
    // the YAML way ("IP-CIDR", "DOMAIN-SUFFIX"): a type matches in either spelling.
    const QString typeQuery = ruleTypeKey(_query);
    // A query containing a newline matches nothing, since each haystack line holds a single field.
    // The type key is tried only when it is not empty: a query of hyphens alone has an empty key,
    // which every type contains. Example: the query "ip-cidr" is not in the core type's haystack
    // "ipcidr", but its key "ipcidr" is.
    for (int i = 0; i < _rules.size(); ++i)
        if (_query.isEmpty() ||
            (!_query.contains(QLatin1Char('\n')) &&
             (_haystacks[i].contains(_query) || (!typeQuery.isEmpty() && _typeKeys[i].contains(typeQuery)))))
            _shown << i;
}

int RuleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_shown.size());
}

QVariant RuleListModel::data(const QModelIndex& index, int role) const {
    // Rows count over `_shown`; at() maps a row to its rule in `_rules`.
    if (!index.isValid() || index.row() >= _shown.size())
        return {};
    const RuleEntry& rule = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // A rule with an empty payload uses its type as the title.
        return rule.payload.isEmpty() ? rule.type : rule.payload;
    case SubtitleRole:
        return rule.lanBypass ? rule.type + QStringLiteral(" · ") + _lanBypassLabel : rule.type;
    case TagRole:
        return rule.proxy;
    default:
        return {};
    }
}

CustomRuleListModel::CustomRuleListModel(QObject* parent)
    : QAbstractListModel(parent) {}

const QStringList& CustomRuleListModel::buttonIcons() {
    static const QStringList icons{QStringLiteral("arrow_up"), QStringLiteral("arrow_down"),
                                   QStringLiteral("edit"), QStringLiteral("delete")};
    return icons;
}

void CustomRuleListModel::setRules(const QList<CustomRule>& rules, const QString& front, const QString& back,
                                   const QStringList& buttonTips) {
    // When nothing differs, no signal goes out and the view is left untouched.
    if (rules == _rules && front == _front && back == _back && buttonTips == _buttonTips)
        return;
    _front = front;
    _back = back;
    _buttonTips = buttonTips;
    if (rules.size() == _rules.size()) {
        // An edit, a move or new texts: the rows stay, so do the current one and the scroll position.
        _rules = rules;
        if (!_rules.isEmpty())
            emit dataChanged(index(0), index(int(_rules.size()) - 1));
        return;
    }
    // A different count, from an add or a delete, cannot be described as changed rows, so the view
    // resets.
    beginResetModel();
    _rules = rules;
    endResetModel();
}

int CustomRuleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rules.size());
}

QVariant CustomRuleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rules.size())
        return {};
    const CustomRule& rule = _rules[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return rule.payload;
    case SubtitleRole:
        // The subtitle names the section: the `front` text for rules placed before the
        // subscription's, the `back` text otherwise.
        return rule.type + QStringLiteral(" · ") + (rule.front ? _front : _back);
    case TagRole:
        return rule.target;
    case ButtonsRole:
        // Every row gets the same four icons, in the order of CustomRulesEditor::RowButton.
        return buttonIcons();
    case ButtonTipsRole:
        return _buttonTips;
    default:
        return {};
    }
}
