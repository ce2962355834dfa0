#pragma once

#include <QDialog>
#include <optional>

#include "profile/custom_rule.h"

class AppController;
class QPushButton;
class RuleInputs;

// The dialog that edits a stored custom rule: its type, content and policy, in the same fields and
// with the same checks as adding one. The rule keeps its section and its place. OK checks the
// fields and closes with the edited rule; a refusal is shown in the dialog, which stays open with
// what was typed. Cancel or Esc closes without a rule.
class CustomRuleDialog : public QDialog {
    Q_OBJECT
public:
    // `index`: the rule's place in the stored list; `policies`: the policies offered.
    CustomRuleDialog(AppController& controller, qsizetype index, const CustomRule& rule,
                     const QStringList& policies, QWidget* parent);

    qsizetype index() const { return _index; }
    const CustomRule& original() const { return _original; }
    // The rule the dialog closed with; none while open or when cancelled.
    const std::optional<CustomRule>& result() const { return _result; }

    RuleInputs* inputs() const { return _inputs; }
    QPushButton* okButton() const { return _ok; }
    QPushButton* cancelButton() const { return _cancel; }

    // What OK does: checks the fields; closes with the rule when the rules can take it.
    void save();

    static constexpr int kWidth = 620;

private:
    AppController& _controller;
    qsizetype _index;
    CustomRule _original;
    std::optional<CustomRule> _result;
    RuleInputs* _inputs;
    QPushButton* _ok;
    QPushButton* _cancel;
};
