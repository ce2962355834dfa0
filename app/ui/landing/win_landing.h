#pragma once

#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

#include "profile/landing_node.h"
#include "ui/landing/landing_editor.h"
#include "ui/page/list_page.h"

class AppController;
class InfoListView;
class LandingListModel;
class QLabel;
class QPushButton;

// The user's landing nodes: one card per node with its relay, its place in the node lists and a
// warning when the relay has left the profile; the editor dialog adds or changes one.
class WinLanding : public ListPage {
    Q_OBJECT
public:
    explicit WinLanding(AppController& controller, QWidget* parent = nullptr);

    LandingListModel* model() const { return _model; }
    InfoListView* list() const { return _list; }
    QPushButton* addButton() const { return _add; }
    // The open editor, null when none is open.
    LandingEditor* editor() const { return _editor; }

    // Opens the editor for the node at `row`, or for a new node without one.
    void openEditor(std::optional<int> row = std::nullopt);
    QCoro::Task<void> save(LandingNode node, std::optional<QString> previousName);
    // Removes the node named `name` (by name: the list may have changed meanwhile).
    QCoro::Task<void> remove(QString name);

private:
    void refresh();
    void refreshIcons() override;

    AppController& _controller;
    QPushButton* _add;
    QLabel* _intro;
    InfoListView* _list;
    LandingListModel* _model;
    QPointer<LandingEditor> _editor;
};

// Puts the landing-node page into the shell's page registry.
void registerLandingPage();
