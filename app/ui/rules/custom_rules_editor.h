#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "profile/custom_rule.h"
#include "ui/rules/custom_rule_dialog.h"

class AppController;
class CustomRuleListModel;
class InfoListView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RuleInputs;

// The editor of the user's own routing rules: type, content and policy, added in front of or behind
// the subscription's rules, and the stored rules, each with buttons to move it up or down within
// its section, to edit it in place and to delete it (Alt+Up, Alt+Down, Enter and Delete on the
// current rule). Every change saves at once and pushes the rules into a running core.
class CustomRulesEditor : public QWidget {
    Q_OBJECT
public:
    explicit CustomRulesEditor(AppController& controller, QWidget* parent = nullptr);

    // The buttons of a stored rule's row, left to right.
    enum RowButton { moveUpButton, moveDownButton, editButton, deleteButton };

    // The rule types offered, in the selector's order.
    static const QStringList& ruleTypes();
    // The policies offered: the profile's "select" groups, then DIRECT and REJECT.
    QStringList targets() const;

    RuleInputs* inputs() const { return _inputs; }
    QComboBox* typeBox() const;
    QLineEdit* contentEdit() const;
    QComboBox* policyBox() const;
    QPushButton* frontButton() const { return _front; }
    QPushButton* backButton() const { return _back; }
    InfoListView* list() const { return _list; }
    QLabel* emptyLabel() const { return _empty; }
    // The edit dialog while it is open.
    CustomRuleDialog* editDialog() const { return _dialog; }

    QCoro::Task<void> add(bool front);
    QCoro::Task<void> remove(int index);
    // Opens the edit dialog for the rule at `index`; OK applies the edit.
    void openEditor(int index);
    // Gives the rule at `index` the type, content and policy of `rule`, in its place.
    QCoro::Task<void> edit(int index, CustomRule rule);
    // Moves the rule at `index` up (`step` -1) or down (+1) within its section; it stays current.
    QCoro::Task<void> move(int index, int step);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Awaits a change of the rules and says how it went in an info bar while the editor is on
    // screen: the refusal (nothing changed), the core's rejection (saved all the same) or "Saved".
    // True when the change was saved and taken by a running core; false too when the editor is gone.
    QCoro::Task<bool> saveReported(QCoro::Task<void> change);

    AppController& _controller;
    QLabel* _note;
    RuleInputs* _inputs;
    QPushButton* _front;
    QPushButton* _back;
    QLabel* _empty;
    QWidget* _divider;
    InfoListView* _list;
    CustomRuleListModel* _model;
    QPointer<CustomRuleDialog> _dialog;
};
