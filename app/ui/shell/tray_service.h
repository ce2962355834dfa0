#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AppController;
class HotkeyBridge;
#include <QMenu>
class InfoBar;
class QWidget;

// What the tray service is built from; tests pass their own.
struct TrayServiceDeps {
    AppController* controller = nullptr;
    QWidget* window = nullptr;
    HotkeyBridge* hotkeyBridge = nullptr;
    // Shows an error information bar over `context` and gives it back (null when none is shown).
    std::function<InfoBar*(QWidget* context, const QString& title, const QString& content)> info;
    // Starts a program detached (no standard streams, not waited for); false when it cannot start.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends the process's event loop with an exit code.
    std::function<void(int code)> exit;
    // Loads a tray icon file; a null icon counts as a failure.
    std::function<QIcon(const QString& path)> loadIcon;

    // The application's: showInfo, QProcess::startDetached, QCoreApplication::exit, QIcon.
    static TrayServiceDeps production(AppController* controller, QWidget* window, HotkeyBridge* hotkeyBridge);
};

// The client in the notification area: an icon showing whether it is connected, a menu to show the
// window, switch between system proxy and TUN, choose the proxy mode and quit; closing the main
// window hides it. Receives the global hotkey. It never connects by itself: it calls the
// controller's operations and mirrors its state.
class TrayService : public QObject {
    Q_OBJECT
public:
    explicit TrayService(TrayServiceDeps deps, QObject* parent = nullptr);
    ~TrayService() override;

    // The one service of the application, once created (null before and after).
    static TrayService* instance();

    // Icon, menu, tooltip, close-to-tray, hotkey handler and controller listener.
    QCoro::Task<void> init();
    // Connects when disconnected, disconnects when connected; nothing while connecting or stopping.
    QCoro::Task<void> toggleConnection();
    // Runs the menu command `key`, then re-synchronises icon and menu.
    QCoro::Task<void> onTrayMenuItemClick(QString key);
    void onWindowClose();
    // Orderly exit: controller exit handling, tray icon removed, window closed, exit code 0. Runs
    // once; a later call (or quitAndRun) does nothing.
    QCoro::Task<void> quit();
    // Like quit, but starts `executable` detached instead of closing the window first.
    QCoro::Task<void> quitAndRun(QString executable, QStringList arguments);

    // The icon file for a connected (true) or other state.
    static QString iconPath(bool on);
    QSystemTrayIcon& trayIcon() { return _tray; }
    QMenu* menu() const { return _menu; }
    const std::optional<QString>& currentIcon() const { return _currentIcon; }
    bool preventClose() const { return _preventClose; }
    bool quitting() const { return _quitting; }

    void _sync();
    void _setIcon(bool on);
    void _rebuildMenu();
    // "Karvi — Connected · Rule · Tokyo 03": the state, the mode and the node, when signed in.
    QString _toolTipText() const;
    void _updateToolTip();
    // The nodes submenu is filled when it opens, so a hidden tray costs nothing for it.
    void _fillNodes(QMenu* menu);
    QCoro::Task<void> _chooseNode(QString name);
    void _showNodesPage();
    void _showWindow();
    // Connects (this once through the system proxy when `withoutTun`) when signed in and
    // disconnected; a failure is explained on the window.
    QCoro::Task<void> _connectOrExplain(bool withoutTun = false);
    QCoro::Task<void> _toggleVia(bool tun);
    InfoBar* _info(const QString& title, const QString& content = {});
    // The window shown, then the information bar.
    InfoBar* _explain(const QString& title, const QString& content = {});
    // A failed connect explained; one refused for want of TUN rights offers to connect without TUN.
    void _explainConnectFailure(const std::exception_ptr& failure);

signals:
    // A synchronisation pass ran (for observers that wait on the menu).
    void synced();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> _shutDown();
    void _onActivated(QSystemTrayIcon::ActivationReason reason);

    TrayServiceDeps _deps;
    QSystemTrayIcon _tray;
    QPointer<QMenu> _menu;
    std::optional<QString> _currentIcon;
    bool _preventClose = false;
    bool _quitting = false;
    bool _syncing = false;
    bool _syncAgain = false;

public:
    // How many of the main group's nodes the tray lists before "More…".
    static constexpr int kTrayNodes = 30;
};
