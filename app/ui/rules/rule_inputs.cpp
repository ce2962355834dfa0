/*
 * Lays out a custom rule's three inputs in one row: a type selector, a content field and a policy
 * selector. The user's policy choice is kept in `_target`, apart from the combo box, so it
 * outlives a refill of the policy list. setPolicies refills the box and reselects `_target`.
 * showRule loads a stored rule, first adding any type or policy the boxes lack. rule() reads the
 * fields back and falls back to the first policy when `_target` is absent or not offered.
 */
#include "ui/rules/rule_inputs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

#include "state/app_strings.h"

namespace {
// Used for the type box's minimum width and the policy box's fixed width, so the two selectors
// line up.
constexpr int kSelectorWidth = 170;
} // namespace

const QStringList& RuleInputs::ruleTypes() {
    static const QStringList types{QStringLiteral("DOMAIN"),         QStringLiteral("DOMAIN-SUFFIX"),
                                   QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("IP-CIDR"),
                                   QStringLiteral("IP-CIDR6"),       QStringLiteral("GEOIP"),
                                   QStringLiteral("PROCESS-NAME")};
    return types;
}

RuleInputs::RuleInputs(QWidget* parent)
    : QWidget(parent)
    , _type(new QComboBox(this))
    , _content(new QLineEdit(this))
    , _policy(new QComboBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    _type->addItems(ruleTypes());
    _type->setCurrentText(QStringLiteral("DOMAIN-SUFFIX"));
    // As wide as its longest type ("DOMAIN-KEYWORD"), never narrower than the policy box beside it.
    _type->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _type->setMinimumWidth(kSelectorWidth);
    _type->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(_type);
    _content->setPlaceholderText(QStringLiteral("example.com"));
    layout->addWidget(_content, 1);
    _policy->setFixedWidth(kSelectorWidth);
    layout->addWidget(_policy);
    // Only `activated`, which fires on a user's choice, sets `_target`; the clear and refill in
    // setPolicies change the current index without touching the remembered choice.
    connect(_policy, &QComboBox::activated, this, [this](int index) { _target = _policy->itemText(index); });
}

void RuleInputs::setTexts(const AppStrings& s) {
    _type->setAccessibleName(s.ruleType);
    _type->setToolTip(s.ruleType);
    _content->setAccessibleName(s.ruleContent);
    _content->setToolTip(s.ruleContent);
    _policy->setAccessibleName(s.rulePolicy);
    _policy->setToolTip(s.rulePolicy);
}

void RuleInputs::setPolicies(const QStringList& offered) {
    QStringList current;
    for (int i = 0; i < _policy->count(); ++i)
        current << _policy->itemText(i);
    // Comparing first leaves an unchanged list alone, because clear() would drop the current
    // index.
    if (current != offered) {
        _policy->clear();
        _policy->addItems(offered);
    }
    // Example: with offered ["Proxy", "DIRECT", "REJECT"] and `_target` "DIRECT", index 1 is
    // chosen. With `_target` "Auto" no longer offered, index 0 shows, but `_target` still holds
    // "Auto" and is chosen again once it returns.
    const int chosen = _target ? int(offered.indexOf(*_target)) : -1;
    _policy->setCurrentIndex(chosen >= 0 ? chosen : 0);
}

void RuleInputs::showRule(const CustomRule& rule) {
    // The exact, case-sensitive search adds a type that differs from an offered one only in case,
    // instead of showing the offered one.
    if (_type->findText(rule.type, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        _type->addItem(rule.type);
    _type->setCurrentText(rule.type);
    _content->setText(rule.payload);
    QStringList offered;
    for (int i = 0; i < _policy->count(); ++i)
        offered << _policy->itemText(i);
    // Starting from the box's own items keeps their order; only a missing target is appended at
    // the end.
    if (!offered.contains(rule.target))
        offered << rule.target;
    // Set before setPolicies, which selects whatever `_target` names.
    _target = rule.target;
    setPolicies(offered);
}

CustomRule RuleInputs::rule(bool front) const {
    // The same lookup as setPolicies, so the policy returned is the one the box shows.
    const int chosen = _target ? _policy->findText(*_target, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
    const QString policy = _policy->itemText(chosen >= 0 ? chosen : 0);
    return CustomRule{_type->currentText(), _content->text().trimmed(), policy, front};
}
