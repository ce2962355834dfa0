#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <qcoro/qcorotask.h>

#include "ui/connections/connection_detail_dialog.h"
#include "ui/page/list_page.h"

class AppController;
class ConnectionsFilter;
class ConnectionsModel;
class InfoListView;
class QLabel;
class QLineEdit;
class QPushButton;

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
    // The open detail dialog, null when none is open.
    ConnectionDetailDialog* detailDialog() const { return _dialog; }
    // Whether the periodic poll runs (the page is on screen).
    bool polling() const { return _timer.isActive(); }
    // The search text, trimmed and lower-cased.
    QString filter() const;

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
    QPushButton* _closeAll;
    InfoListView* _list;
    ConnectionsModel* _model;
    ConnectionsFilter* _filter;
    QPointer<ConnectionDetailDialog> _dialog;
};

// Puts the connections page into the shell's page registry.
void registerConnectionsPage();
