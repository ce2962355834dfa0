#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <qcoro/qcorotask.h>

#include "ui/connections/connection_detail_dialog.h"
#include "ui/connections/connections_model.h"
#include "ui/page/list_page.h"
#include "ui/widgets/choice_box.h"

class AppController;
class ConnectionsFilter;
class ConnectionsModel;
class InfoListView;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The live connection monitor: while the page is on screen it reads the core's connection list
// once a second (through the controller's shared feed) and shows every open connection with its
// route, totals and speed; the list can be filtered, a connection inspected in a dialog, and one or
// all connections closed.
class WinConnections : public ListPage {
    Q_OBJECT
public:
    static constexpr int kPollMs = 1000;

    // `pollPeriod`: the poll timer's (tests make the page poll only when they say).
    explicit WinConnections(AppController& controller, QWidget* parent = nullptr,
                            std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(kPollMs));

    ConnectionsModel* model() const { return _model; }
    ConnectionsFilter* filtered() const { return _filter; }
    InfoListView* list() const { return _list; }
    QLineEdit* filterEdit() const { return _filterEdit; }
    QPushButton* closeAllButton() const { return _closeAll; }
    QLabel* totals() const { return _totals; }
    QComboBox* sortBox() const { return _sortBox; }
    QToolButton* directionButton() const { return _direction; }
    QPushButton* pauseButton() const { return _pause; }
    // The open detail dialog, null when none is open.
    ConnectionDetailDialog* detailDialog() const { return _dialog; }
    // Whether the periodic poll runs (the page is on screen).
    bool polling() const { return _timer.isActive(); }
    // The search text, trimmed and lower-cased.
    QString filter() const;

    // The list's order for this session: the core's (the default) or by a key, each poll sorted
    // again. Changing the key starts with the largest (newest) first.
    void setSort(ConnectionSort key, bool descending = true);
    // A paused list keeps what it shows: the periodic poll leaves it alone (a disconnect still
    // clears it, and closing a connection still shows the list after the close). Resuming polls at
    // once.
    void setPaused(bool paused);
    bool paused() const { return _paused; }

    // One poll; dropped while one is under way. A list another reader polled moments ago will do.
    QCoro::Task<void> tick();
    // A poll sent from now on, at once or right after the one under way.
    void pollNow();
    QCoro::Task<void> closeConnection(QString id);
    QCoro::Task<void> closeAll();
    // Opens the detail dialog of a row of the filtered list.
    void openDetails(int row);

signals:
    // A poll's list has been applied to the model.
    void polled();

private:
    void refresh();
    void refreshIcons() override;
    void refreshSortBox();
    void setActive(bool active);
    // `fresh`: only a list polled after the call will do.
    QCoro::Task<void> _poll(bool fresh);
    // Closes a connection through the core when connected; a failure is shown.
    QCoro::Task<void> closeThroughCore(QString id);
    QCoro::Task<void> closeFromDialog(QString id);

    AppController& _controller;
    QTimer _timer;
    bool _inFlight = false;
    bool _again = false;
    quint64 _seen = 0; // the feed's last list shown
    QLabel* _totals;
    QLineEdit* _filterEdit;
    ChoiceBox* _sortBox;
    QToolButton* _direction;
    QPushButton* _pause;
    QPushButton* _closeAll;
    bool _paused = false;
    InfoListView* _list;
    ConnectionsModel* _model;
    ConnectionsFilter* _filter;
    QPointer<ConnectionDetailDialog> _dialog;
};

// Puts the connections page into the shell's page registry.
void registerConnectionsPage();
