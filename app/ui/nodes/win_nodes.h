#pragma once

#include <QElapsedTimer>
#include <qcoro/qcorotask.h>

#include "state/settings.h"
#include "ui/page/list_page.h"

class AppController;
class ChoiceBox;
class NodeDelayAction;
class NodeListModel;
class ProgressRing;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RadioListView;

// The nodes page: the main group's nodes under the automatic choice, a filter, the list's order, a
// test of all nodes (or of the nodes a filter shows) with its progress and a cancel, and a delay
// action per node. Refreshes from the controller on every notification.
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
    QComboBox* sortBox() const;
    QPushButton* testButton() const { return _testButton; }
    // How far the test of all nodes has come (or the last one got), beside the order box.
    QLabel* progress() const { return _progress; }
    NodeDelayAction* delayAction() const { return _delayAction; }

    // Tests the nodes the filter shows, or every node of the main group without a filter; ignored
    // while such a test runs (from this page or another).
    QCoro::Task<void> testAll();
    // Ends the test of all nodes: no further node is asked for.
    void cancelTest();
    // The list's order, kept in the settings.
    QCoro::Task<void> setSort(NodeSort sort);
    // Chooses the node of a row (the automatic choice for the first row).
    QCoro::Task<void> choose(int row);

private:
    void refresh();
    void refreshTest();
    void refreshIcons() override;
    // A test of all nodes is under way: this page's, or the controller's run.
    bool running() const;
    void pressTest();

    AppController& _controller;
    bool _testing = false;
    quint64 _testRun = 0;       // which press of Test is the current one
    bool _showsRunning = false; // the button shows the running test (ring, Cancel)
    QElapsedTimer _testStarted;
    QLineEdit* _filterEdit;
    QPushButton* _testButton;
    ChoiceBox* _sortBox;
    QLabel* _progress;
    ProgressRing* _testRing;
    RadioListView* _list;
    NodeListModel* _model;
    NodeDelayAction* _delayAction;
};

// Puts the nodes and groups pages into the shell's page registry.
void registerNodePages();
