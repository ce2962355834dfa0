#pragma once

#include <qcoro/qcorotask.h>

#include "ui/page/list_page.h"

class AppController;
class NodeDelayAction;
class NodeListModel;
class ProgressRing;
class QLineEdit;
class QPushButton;
class RadioListView;

// The nodes page: the main group's nodes under the automatic choice, a filter, a test of all nodes,
// and a delay action per node. Refreshes from the controller on every notification.
class WinNodes : public ListPage {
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
    NodeDelayAction* delayAction() const { return _delayAction; }

    // Tests all nodes of the main group; ignored while such a test runs.
    QCoro::Task<void> testAll();
    // Chooses the node of a row (the automatic choice for the first row).
    QCoro::Task<void> choose(int row);

private:
    void refresh();
    void refreshIcons() override;

    AppController& _controller;
    bool _testing = false;
    QLineEdit* _filterEdit;
    QPushButton* _testButton;
    ProgressRing* _testRing;
    RadioListView* _list;
    NodeListModel* _model;
    NodeDelayAction* _delayAction;
};

// Puts the nodes and groups pages into the shell's page registry.
void registerNodePages();
