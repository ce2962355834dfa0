/*
 * Edits one stored custom rule in a modal dialog built from RuleInputs, the same fields used to
 * add one. The rule's section (front or back) is taken from the original and cannot change. OK
 * runs save, which checks the fields and the controller's refusal and only then stores the result
 * and accepts; Cancel rejects with no result.
 */
#include "ui/rules/custom_rule_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "state/app_controller.h"
#include "ui/rules/rule_inputs.h"
#include "ui/theme/win_style.h"
#include "ui/widgets/confirm_dialog.h"
#include "ui/widgets/info_bar.h"

CustomRuleDialog::CustomRuleDialog(AppController& controller, qsizetype index, const CustomRule& rule,
                                   const QStringList& policies, QWidget* parent)
    : QDialog(parent)
    , _controller(controller)
    , _index(index)
    , _original(rule)
    , _inputs(new RuleInputs)
    , _ok(new QPushButton)
    , _cancel(new QPushButton) {
    const AppStrings& s = controller.strings();
    setModal(true);
    setWindowTitle(s.editRuleTitle);
    setMinimumWidth(kWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(s.editRuleTitle, this, TextRole::subtitle));
    // The note names the section the rule stays in.
    QLabel* note =
        plainLabel(s.editRuleNote + QStringLiteral(" · ") + (rule.front ? s.ruleFront : s.ruleBack), this,
                   TextRole::caption);
    setSecondaryText(note);
    note->setWordWrap(true);
    layout->addWidget(note);

    _inputs->setParent(this);
    _inputs->setTexts(s);
    _inputs->setPolicies(policies);
    _inputs->showRule(rule);
    layout->addWidget(_inputs);
    layout->addStretch();

    layout->addLayout(dialogButtonRow(_cancel, s.cancel, _ok, s.ok, QMargins(0, 8, 0, 0)));

    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_ok, &QPushButton::clicked, this, &CustomRuleDialog::save);
    _inputs->contentEdit()->setFocus();
}

void CustomRuleDialog::save() {
    const AppStrings& s = _controller.strings();
    const CustomRule rule = _inputs->rule(_original.front);
    // Empty content is refused without asking the controller, and the dialog stays open.
    if (rule.payload.isEmpty()) {
        showInfo(this, s.ruleContentRequired, {}, true);
        return;
    }
    // A refusal text from the controller, checked against the rule's place `_index`, is shown in
    // the dialog, which stays open with what was typed.
    if (const auto refusal = _controller.customRuleRefusal(rule, _index)) {
        showInfo(this, *refusal, {}, true);
        return;
    }
    // The result is stored before accept(), so handlers of accepted can read it.
    _result = rule;
    accept();
}
