#pragma once

#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class AppController;
class CustomRuleListModel;
class InfoListView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The editor of the user's own routing rules: type, content and policy, added in front of or behind
// the subscription's rules, and the stored rules with a delete button each. Adding or removing
// saves at once and pushes the rules into a running core.
class CustomRulesEditor : public QWidget {
    Q_OBJECT
public:
    explicit CustomRulesEditor(AppController& controller, QWidget* parent = nullptr);

    // The rule types offered, in the selector's order.
    static const QStringList& ruleTypes();
    // The policies offered: the profile's "select" groups, then DIRECT and REJECT.
    QStringList targets() const;

    QComboBox* typeBox() const { return _type; }
    QLineEdit* contentEdit() const { return _content; }
    QComboBox* policyBox() const { return _policy; }
    QPushButton* frontButton() const { return _front; }
    QPushButton* backButton() const { return _back; }
    InfoListView* list() const { return _list; }
    QLabel* emptyLabel() const { return _empty; }

    QCoro::Task<void> add(bool front);
    QCoro::Task<void> remove(int index);

private:
    void refresh();

    AppController& _controller;
    std::optional<QString> _target; // the chosen policy; none = the first offered
    QLabel* _note;
    QComboBox* _type;
    QLineEdit* _content;
    QComboBox* _policy;
    QPushButton* _front;
    QPushButton* _back;
    QLabel* _empty;
    QWidget* _divider;
    InfoListView* _list;
    CustomRuleListModel* _model;
};
