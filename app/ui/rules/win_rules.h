#pragma once

#include <qcoro/qcorotask.h>

#include "ui/page/list_page.h"

class AppController;
class CustomRulesEditor;
class InfoListView;
class ProgressRing;
class QLabel;
class QLineEdit;
class QToolButton;
class RuleListModel;

// The routing rules in force (the running core's, else the cached subscription's) with a search
// box, and the editor of the user's own rules in a section that opens above the list. The list is
// loaded when the page is built and again after every hot reload of the rules.
class WinRules : public ListPage {
    Q_OBJECT
public:
    explicit WinRules(AppController& controller, QWidget* parent = nullptr);

    bool loading() const { return _loading; }
    int loadedRevision() const { return _loadedRevision; }
    // The search text, trimmed and lower-cased.
    QString query() const;

    RuleListModel* model() const { return _model; }
    InfoListView* list() const { return _list; }
    QLineEdit* searchEdit() const { return _search; }
    QToolButton* customHeader() const { return _customHeader; }
    CustomRulesEditor* editor() const { return _editor; }
    ProgressRing* progressRing() const { return _ring; }

    QCoro::Task<void> load();
    // The section of the custom rules, closed at first.
    bool customRulesOpen() const { return _customOpen; }
    void setCustomRulesOpen(bool open);

private:
    void refresh();
    void refreshIcons() override;

    AppController& _controller;
    bool _loading = true;
    int _loadedRevision = -1;
    bool _loadQueued = false;
    bool _customOpen = false;
    int _loadAttempt = 0;
    QLineEdit* _search;
    QToolButton* _customHeader;
    CustomRulesEditor* _editor;
    QLabel* _caption;
    ProgressRing* _ring;
    InfoListView* _list;
    RuleListModel* _model;
};

// Puts the rules page into the shell's page registry.
void registerRulesPage();
