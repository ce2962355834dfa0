/*
 * Keeps the notification-area icon, tooltip and context menu in step with the AppController, and
 * turns tray, menu and hotkey commands into controller calls. init wires the activation signal,
 * the close-to-tray filter, the hotkey and two controller listeners, then runs a first _sync. Each
 * sync pass rebuilds the menu and refreshes the icon and tooltip. Commands run as coroutines that
 * guard this with QPointer and catch failures; connect failures bring up the window with an
 * information bar. Menu commands sync again at the end unless quitting. quit and quitAndRun share
 * the _quitting flag, so shutdown runs once.
 */
#include "ui/shell/tray_service.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include "desktop/hotkey_bridge.h"
#include "platform/errors.h"
#include "state/app_controller.h"
#include "ui/page/connection_offers.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/win_shell.h"

#include "ui/widgets/info_bar.h"

namespace {

// The most recently constructed service; the destructor clears it only while it still points to
// that service.
TrayService* currentService = nullptr;

// Errors of tray actions are shown as an information bar of the window.
InfoBar* showErrorBar(QWidget* context, const QString& title, const QString& content) {
    return showInfo(context, title, content, true);
}

} // namespace

TrayServiceDeps TrayServiceDeps::production(AppController* controller, QWidget* window,
                                            HotkeyBridge* hotkeyBridge) {
    TrayServiceDeps deps;
    deps.controller = controller;
    deps.window = window;
    deps.hotkeyBridge = hotkeyBridge;
    deps.info = showErrorBar;
    deps.startDetached = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    };
    deps.exit = [](int code) { QCoreApplication::exit(code); };
    deps.loadIcon = [](const QString& path) { return QIcon(path); };
    return deps;
}

TrayService::TrayService(TrayServiceDeps deps, QObject* parent)
    : QObject(parent)
    , _deps(std::move(deps)) {
    // Tests may leave loadIcon empty; it is filled in so _setIcon can always call it.
    if (!_deps.loadIcon)
        _deps.loadIcon = [](const QString& path) { return QIcon(path); };
    // A later service replaces an earlier one here.
    currentService = this;
}

TrayService::~TrayService() {
    if (currentService == this)
        currentService = nullptr;
    // Menus are created without a parent, so the service deletes the last one itself; the QPointer
    // is null if it is already gone.
    delete _menu;
}

TrayService* TrayService::instance() {
    return currentService;
}

QString TrayService::iconPath(bool on) {
    return on ? QStringLiteral(":/karvi/icons/tray_on.svg") : QStringLiteral(":/karvi/icons/tray_off.svg");
}

QCoro::Task<void> TrayService::init() {
    connect(&_tray, &QSystemTrayIcon::activated, this, &TrayService::_onActivated);
    // Close-to-tray needs a window; without one _preventClose stays false and closing works
    // normally.
    if (_deps.window) {
        _deps.window->installEventFilter(this);
        _preventClose = true;
    }
    _setIcon(false);
    _updateToolTip();
    if (_deps.hotkeyBridge) {
        // The hotkey handler can outlive the service; the QPointer turns a late press into
        // nothing.
        QPointer<TrayService> self(this);
        _deps.hotkeyBridge->setHandler([self] {
            if (self)
                self->toggleConnection();
        });
    }
    // Connection and settings changes affect icon, tooltip and menu alike.
    _deps.controller->whenChanged(ControllerChange::connection | ControllerChange::settings, this,
                                  [this] { _sync(); });
    // The current node may change without the rest (a choice on the nodes page): only the tooltip.
    _deps.controller->whenChanged(ControllerChange::lists | ControllerChange::account, this,
                                  [this] { _updateToolTip(); });
    // The icon is shown only after the first pass, so its tooltip and menu already match the
    // controller.
    _sync();
    _tray.show();
    co_return;
}

void TrayService::_onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A left click shows the window; the context menu opens by itself on a right click.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        _showWindow();
}

void TrayService::_sync() {
    // A notification that arrives during a pass only sets _syncAgain. The running loop then
    // repeats, so nested calls never run passes inside each other.
    if (_syncing) {
        _syncAgain = true;
        return;
    }
    _syncing = true;
    // A throwing pass still resets _syncing and emits synced, so later notifications are not
    // blocked.
    try {
        do {
            _syncAgain = false;
            _setIcon(_deps.controller->state() == VpnState::connected);
            _updateToolTip();
            _rebuildMenu();
        } while (_syncAgain);
    } catch (...) {
        // The next notification starts a new pass.
    }
    _syncing = false;
    emit synced();
}

void TrayService::_setIcon(bool on) {
    const QString path = iconPath(on);
    // The same path as before is not loaded again; repeated syncs in one state cost nothing.
    if (_currentIcon == path)
        return;
    _currentIcon = path;
    const QIcon icon = _deps.loadIcon(path);
    // The icon counts as failed when it is null or yields no 16 x 16 pixmap; the path is forgotten
    // so the next call retries it.
    if (icon.isNull() || icon.pixmap(16, 16).isNull()) {
        _currentIcon.reset(); // tried again at the next pass
        return;
    }
    _tray.setIcon(icon);
}

void TrayService::_rebuildMenu() {
    const AppController& c = *_deps.controller;
    const AppStrings& s = c.strings();
    const bool connected = c.state() == VpnState::connected;
    auto* menu = new QMenu();
    QPointer<TrayService> self(this);
    // The key is both the action's object name and the command passed to onTrayMenuItemClick. With
    // no value the action is a plain one; a value makes it checkable.
    const auto add = [&](QMenu* into, const char* key, const QString& label, std::optional<bool> checked) {
        QAction* action = into->addAction(label);
        action->setObjectName(QString::fromLatin1(key));
        if (checked) {
            action->setCheckable(true);
            action->setChecked(*checked);
        }
        const QString name = QString::fromLatin1(key);
        connect(action, &QAction::triggered, this, [self, name] {
            if (self)
                self->onTrayMenuItemClick(name);
        });
    };
    add(menu, "show", s.trayShowWindow, std::nullopt);
    menu->addSeparator();
    // Only while connected is one of these checked: sysproxy without TUN, tun with it.
    add(menu, "sysproxy", s.traySystemProxy, connected && !c.activeTun());
    add(menu, "tun", s.trayTunMode, connected && c.activeTun());
    menu->addSeparator();
    QMenu* modes = menu->addMenu(s.trayProxyMode);
    modes->menuAction()->setObjectName(QStringLiteral("mode"));
    add(modes, "mode_rule", s.trayModeRule, c.settings().mode == ProxyMode::rule);
    add(modes, "mode_global", s.trayModeGlobal, c.settings().mode == ProxyMode::global);
    add(modes, "mode_direct", s.trayModeDirect, c.settings().mode == ProxyMode::direct);
    QMenu* nodes = menu->addMenu(s.trayNodes);
    nodes->menuAction()->setObjectName(QStringLiteral("nodes"));
    // Filled on each opening, so the list matches the controller at that moment.
    connect(nodes, &QMenu::aboutToShow, this, [this, nodes] { _fillNodes(nodes); });
    menu->addSeparator();
    add(menu, "quit", s.trayQuit, std::nullopt);

    _tray.setContextMenu(menu);
    // The old menu may be the one whose click is being handled: it goes once that is over.
    if (_menu)
        _menu->deleteLater();
    _menu = menu;
}

QString TrayService::_toolTipText() const {
    const AppController& c = *_deps.controller;
    // Without a session the tooltip is the product name alone.
    if (!c.session())
        return QStringLiteral("Karvi");
    const AppStrings& s = c.strings();
    const QString modes[] = {s.trayModeRule, s.trayModeGlobal, s.trayModeDirect};
    // The mode's integer value indexes the array, so the order must stay rule, global, direct.
    QStringList parts{c.stateText(), modes[static_cast<int>(c.settings().mode)]};
    if (const std::optional<QString> node = c.currentNodeName())
        parts << *node;
    return QStringLiteral("Karvi — ") + parts.join(QStringLiteral(" · "));
}

void TrayService::_updateToolTip() {
    const QString text = _toolTipText();
    // Set only on a change, because _updateToolTip runs on many notifications.
    if (_tray.toolTip() != text)
        _tray.setToolTip(text);
}

void TrayService::_fillNodes(QMenu* menu) {
    const AppController& c = *_deps.controller;
    const AppStrings& s = c.strings();
    // Old actions are removed on each opening before the list is rebuilt.
    menu->clear();
    const QStringList members = c.groupMembers(c.mainGroup());
    // The main group's entry in groupNow, else the current node name, else empty.
    const QString current = c.groupNow().value(c.mainGroup(), c.currentNodeName().value_or(QString()));
    QPointer<TrayService> self(this);
    const auto addNode = [&](const QString& name) {
        QAction* action = menu->addAction(name);
        action->setObjectName(QStringLiteral("node"));
        action->setData(name);
        action->setCheckable(true);
        action->setChecked(name == current);
        connect(action, &QAction::triggered, this, [self, name] {
            if (self)
                self->_chooseNode(name);
        });
    };
    // The first kTrayNodes (30) members, in list order.
    for (qsizetype i = 0; i < std::min<qsizetype>(members.size(), kTrayNodes); ++i)
        addNode(members[i]);
    // The current node is always there to see, even when it comes later in the list.
    if (members.size() > kTrayNodes && members.indexOf(current) >= kTrayNodes)
        addNode(current);
    // Example: 45 members with the current one at position 40 give 30 entries, the current one as
    // the 31st, a separator and "More". No members give "More" alone, without a separator.
    if (members.isEmpty() || members.size() > kTrayNodes) {
        if (!members.isEmpty())
            menu->addSeparator();
        QAction* more = menu->addAction(s.trayMoreNodes);
        more->setObjectName(QStringLiteral("nodes_more"));
        connect(more, &QAction::triggered, this, [self] {
            if (self)
                self->_showNodesPage();
        });
    }
}

QCoro::Task<void> TrayService::_chooseNode(QString name) {
    QPointer<TrayService> self(this);
    AppController* controller = _deps.controller;
    try {
        co_await controller->selectGroupProxy(controller->mainGroup(), name);
    } catch (...) {
        const QString text = describeFailure(std::current_exception());
        // The controller pointer was taken before the await, so its strings can be read even if
        // the service is gone.
        if (self)
            self->_explain(controller->strings().trayNodes, text);
    }
    // The node's action checked itself on the click; this pass shows the controller's real choice.
    if (self && !self->_quitting)
        self->_sync();
}

void TrayService::_showNodesPage() {
    _showWindow();
    KarviApp* root = _deps.window ? rootViewOf(_deps.window) : nullptr;
    // Without a window, root view or shell, only the window is shown.
    if (WinShell* shell = root ? root->findChild<WinShell*>() : nullptr)
        shell->select(ShellPage::nodes);
}

QCoro::Task<void> TrayService::onTrayMenuItemClick(QString key) {
    QPointer<TrayService> self(this);
    AppController* controller = _deps.controller;
    try {
        if (key == QLatin1String("show"))
            _showWindow();
        else if (key == QLatin1String("sysproxy"))
            co_await _toggleVia(false);
        else if (key == QLatin1String("tun"))
            co_await _toggleVia(true);
        else if (key == QLatin1String("mode_rule"))
            co_await controller->setMode(ProxyMode::rule);
        else if (key == QLatin1String("mode_global"))
            co_await controller->setMode(ProxyMode::global);
        else if (key == QLatin1String("mode_direct"))
            co_await controller->setMode(ProxyMode::direct);
        else if (key == QLatin1String("quit"))
            co_await quit();
    } catch (...) {
    }
    // The tray flips a check mark by itself on a click: show the real state again.
    if (self && !self->_quitting)
        self->_sync();
}

QCoro::Task<void> TrayService::_toggleVia(bool tun) {
    QPointer<TrayService> self(this);
    AppController* controller = _deps.controller;
    try {
        const bool wasConnected = controller->state() == VpnState::connected;
        // A click on the mode already in use disconnects. When connected with TUN, "tun"
        // disconnects, while "sysproxy" stores TUN off, disconnects and connects again.
        if (wasConnected && controller->activeTun() == tun) {
            co_await controller->disconnect();
            co_return;
        }
        // The session check comes after the disconnect case, so disconnecting works without a
        // session.
        if (!controller->session()) {
            _explain(controller->strings().signInFirst);
            co_return;
        }
        // The TUN setting is stored before connecting, so the connect uses the chosen path.
        co_await controller->setTunEnabled(tun);
        if (wasConnected)
            co_await controller->disconnect();
        co_await controller->connect();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self)
            self->_explainConnectFailure(failure);
    }
}

QCoro::Task<void> TrayService::toggleConnection() {
    AppController* controller = _deps.controller;
    // While connecting or stopping a press does nothing, so repeated presses do not queue.
    switch (controller->state()) {
    case VpnState::disconnected:
        co_await _connectOrExplain();
        break;
    case VpnState::connected:
        try {
            // Disconnect failures are dropped; the next sync shows the resulting state.
            co_await controller->disconnect();
        } catch (...) {
        }
        break;
    case VpnState::connecting:
    case VpnState::stopping:
        break;
    }
}

QCoro::Task<void> TrayService::_connectOrExplain(bool withoutTun) {
    QPointer<TrayService> self(this);
    AppController* controller = _deps.controller;
    if (!controller->session()) {
        _explain(controller->strings().signInFirst);
        co_return;
    }
    // A connect made some other way since an offer was shown stands.
    if (controller->state() != VpnState::disconnected)
        co_return;
    try {
        // connectWithoutTun is used when the offer made after a failed connect is accepted.
        QCoro::Task<void> connecting = withoutTun ? controller->connectWithoutTun() : controller->connect();
        co_await std::move(connecting);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self)
            self->_explainConnectFailure(failure);
    }
}

void TrayService::_showWindow() {
    QWidget* window = _deps.window;
    if (!window)
        return;
    // Clears only the minimised bit, so a maximised window comes back maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

InfoBar* TrayService::_explain(const QString& title, const QString& content) {
    // Commands from the tray or the hotkey never fail silently: the window comes up to explain.
    _showWindow();
    // May return null when no bar could be shown.
    return _info(title, content);
}

void TrayService::_explainConnectFailure(const std::exception_ptr& failure) {
    const AppStrings& strings = _deps.controller->strings();
    InfoBar* bar = _explain(strings.connectFailed, describeFailure(failure));
    QPointer<TrayService> self(this);
    // The retry goes through _connectOrExplain(true), which checks the session and the state
    // again.
    offerConnectWithoutTun(bar, strings, failure, [self] {
        if (self)
            self->_connectOrExplain(true);
    });
}

InfoBar* TrayService::_info(const QString& title, const QString& content) {
    // The root view, when the window holds one and it is on screen; else nothing is shown.
    QWidget* context = _deps.window ? rootViewOf(_deps.window) : nullptr;
    // _explain shows the window first, so the root view is normally visible by this point.
    if (!context || !context->isVisible() || !_deps.info)
        return nullptr;
    try {
        // A throwing info callback counts as no bar shown.
        return _deps.info(context, title, content);
    } catch (...) {
    }
    return nullptr;
}

bool TrayService::eventFilter(QObject* watched, QEvent* event) {
    // Returning true after ignoring the event keeps the window open; it is hidden instead.
    if (watched == _deps.window && event->type() == QEvent::Close && _preventClose) {
        event->ignore();
        onWindowClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TrayService::onWindowClose() {
    if (_preventClose && _deps.window)
        _deps.window->hide();
}

QCoro::Task<void> TrayService::_shutDown() {
    QPointer<TrayService> self(this);
    try {
        // A failing handleExit does not stop the quit.
        co_await _deps.controller->handleExit();
    } catch (...) {
    }
    if (self)
        self->_tray.hide();
}

QCoro::Task<void> TrayService::quit() {
    // _quitting is set before the first await, so a second call during shutdown returns at once
    // and menu commands stop syncing.
    if (_quitting)
        co_return;
    _quitting = true;
    QPointer<TrayService> self(this);
    // Copied before the await because the service may be destroyed during shutdown.
    const auto exit = _deps.exit;
    co_await _shutDown();
    if (self && self->_deps.window) {
        // Cleared so eventFilter lets this close through.
        self->_preventClose = false;
        self->_deps.window->close();
    }
    if (exit)
        exit(0);
}

QCoro::Task<void> TrayService::quitAndRun(QString executable, QStringList arguments) {
    if (_quitting)
        co_return;
    _quitting = true;
    // Both callbacks are copied before the await; the window is not closed on this path.
    const auto startDetached = _deps.startDetached;
    const auto exit = _deps.exit;
    co_await _shutDown();
    // A failed start is only logged; the process still exits with 0.
    if (startDetached && !startDetached(executable, arguments))
        qWarning().noquote() << "cannot start" << executable;
    if (exit)
        exit(0);
}
