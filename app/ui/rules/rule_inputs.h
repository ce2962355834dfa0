#pragma once

#include <QWidget>
#include <optional>

#include "profile/custom_rule.h"

struct AppStrings;
class QComboBox;
class QLineEdit;

// The three fields of a custom rule side by side: its type, its content and the policy that
// traffic it matches goes to. The rules page adds rules with them, and the edit dialog shows a
// stored rule in them.
class RuleInputs : public QWidget {
    Q_OBJECT
public:
    explicit RuleInputs(QWidget* parent = nullptr);

    // The rule types offered, in the selector's order.
    static const QStringList& ruleTypes();

    QComboBox* typeBox() const { return _type; }
    QLineEdit* contentEdit() const { return _content; }
    QComboBox* policyBox() const { return _policy; }

    // Accessible names and tips in the UI language.
    void setTexts(const AppStrings& strings);
    // The policies offered. The one the user chose stays chosen while it is offered; otherwise the
    // first one shows.
    void setPolicies(const QStringList& offered);
    // Shows the rule's type, content and policy, its policy chosen. A type or policy that is not
    // offered (a rule from an older file, one aimed at a node) is offered too, so that saving the
    // rule unchanged keeps it as it is.
    void showRule(const CustomRule& rule);
    // The rule the fields describe: the content trimmed, the chosen policy while it is offered, else
    // the first one.
    CustomRule rule(bool front) const;

private:
    std::optional<QString> _target; // the chosen policy; none = the first offered
    QComboBox* _type;
    QLineEdit* _content;
    QComboBox* _policy;
};
