#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class AppController;
class QAction;
class EmptyHint;
class NodeDelayAction;
class NodeListModel;
class ProgressRing;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class RadioListView;

// The nodes page: the main group's nodes under the automatic choice, a filter, a test of all nodes,
// and a delay action per node. Refreshes from the controller on every notification.
class WinNodes : public QWidget {
    Q_OBJECT
public:
    explicit WinNodes(AppController& controller, QWidget* parent = nullptr);

    bool testing() const { return _testing; }
    // The search text, trimmed and lower-cased.
    QString filter() const;

    NodeListModel* model() const { return _model; }
    RadioListView* list() const { return _list; }
    QLineEdit* filterEdit() const { return _filterEdit; }
    QPushButton* testButton() const { return _testButton; }
    QLabel* title() const { return _title; }
    EmptyHint* emptyHint() const { return _empty; }
    NodeDelayAction* delayAction() const { return _delayAction; }

    // Tests all nodes of the main group; ignored while such a test runs.
    QCoro::Task<void> testAll();
    // Chooses the node of a row (the automatic choice for the first row).
    QCoro::Task<void> choose(int row);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshIcons();

    AppController& _controller;
    bool _testing = false;
    QLabel* _title;
    QLineEdit* _filterEdit;
    QAction* _searchAction = nullptr;
    QPushButton* _testButton;
    ProgressRing* _testRing;
    QStackedWidget* _body;
    EmptyHint* _empty;
    RadioListView* _list;
    NodeListModel* _model;
    NodeDelayAction* _delayAction;
};

// Puts the nodes and groups pages into the shell's page registry.
void registerNodePages();
