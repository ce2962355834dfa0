/*
 * Drives the running client through its screens unattended, saving a numbered PNG of each state
 * into a folder and finally an empty "<prefix>.done" or "tour.done" file. The constructor starts
 * _run, a chain of coroutines: a loading picture, a wait for the controller, an optional locale
 * switch and sign-in, then one picture per shell page, the info bars, and _connect, which runs
 * _populatedPages, _showLogs, _browseAndShowStats and _showChangedPort before disconnecting. The
 * object is a child of the window and can be deleted while suspended, so every coroutine holds a
 * QPointer to itself and checks it after each co_await.
 */
#include "ui/tour/screen_tour.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include "core/core_names.h"
#include "state/app_controller.h"
#include "state/login_flow.h"
#include "stats/traffic_stats.h"
#include "ui/account/log_view.h"
#include "ui/account/win_account.h"
#include "ui/chat/win_chat.h"
#include "ui/connections/win_connections.h"
#include "ui/home/win_home.h"
#include "ui/login/win_login.h"
#include "ui/nodes/win_nodes.h"
#include "ui/rules/custom_rule_dialog.h"
#include "ui/rules/custom_rules_editor.h"
#include "ui/rules/win_rules.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/tray_service.h"
#include "ui/shell/win_shell.h"
#include "ui/stats/win_stats.h"
#include "ui/widgets/info_bar.h"

namespace {

using namespace std::chrono_literals;

// Picture names, indexed with the same i as kShellPages, so their order has to follow that array.
const char* const kPageNames[] = {"home",        "proxies", "groups",  "rules",  "chain",
                                  "connections", "stats",   "account", "support"};

} // namespace

ScreenTour::ScreenTour(QWidget* window, KarviApp* root, AppController& controller, Options options)
    : QObject(window)
    , _window(window)
    , _root(root)
    , _controller(controller)
    , _options(std::move(options)) {
    // Creates the output folder and any missing parents. _run then starts at once and runs up to
    // its first sleep inside this constructor.
    QDir().mkpath(_options.dir);
    _run();
}

void ScreenTour::startFromEnvironment(QWidget* window, KarviApp* root, AppController& controller) {
    Options options;
    options.dir = qEnvironmentVariable("KARVI_SCREENSHOT_DIR");
    // KARVI_SCREENSHOT_DIR alone turns the tour on. The other variables may be empty, which skips
    // the locale switch or the sign-in and drops the file-name prefix.
    if (options.dir.isEmpty())
        return;
    options.prefix = qEnvironmentVariable("KARVI_TOUR_PREFIX");
    options.locale = qEnvironmentVariable("KARVI_TOUR_LOCALE");
    options.email = qEnvironmentVariable("KARVI_TOUR_EMAIL");
    options.password = qEnvironmentVariable("KARVI_TOUR_PASSWORD");
    options.code = qEnvironmentVariable("KARVI_TOUR_CODE");
    // Not stored anywhere: the window owns the tour as its parent.
    new ScreenTour(window, root, controller, std::move(options));
}

QCoro::Task<void> ScreenTour::_signIn() {
    QPointer<ScreenTour> self(this);
    QPointer<WinLogin> login = _root ? _root->findChild<WinLogin*>() : nullptr;
    if (!login) {
        qWarning() << "tour: no sign-in screen";
        co_return;
    }
    login->findChild<QLineEdit*>(QStringLiteral("email"))->setText(_options.email);
    login->findChild<QLineEdit*>(QStringLiteral("password"))->setText(_options.password);
    login->findChild<QPushButton*>(QStringLiteral("signIn"))->click();
    // Until signed in, or the panel asks for a code.
    for (int i = 0; i < 150 && self && login && !login->flow().challenge; ++i)
        co_await QCoro::sleepFor(100ms);
    // The wait ends after at most 15 s (150 × 100 ms), or once the tour or the sign-in screen is
    // gone. Unless a code challenge was raised it returns here, so a sign-in without a code adds
    // no picture.
    if (!self || !login || !login->flow().challenge)
        co_return;
    // Gives the code panel time to appear before it is grabbed.
    co_await QCoro::sleepFor(300ms);
    if (!self || !login)
        co_return;
    save(QStringLiteral("sign-in-code"));
    if (login->codeBox())
        login->codeBox()->setText(_options.code); // six digits submit by themselves
    // Up to 15 s more for the shell to become the current page once the code is entered.
    for (int i = 0; i < 150 && self && _root && _root->currentPage() != KarviApp::Page::shell; ++i)
        co_await QCoro::sleepFor(100ms);
}

QCoro::Task<void> ScreenTour::_connect() {
    QPointer<ScreenTour> self(this);
    // The bars of the previous picture would cover the page.
    if (_window)
        for (InfoBar* bar : _window->findChildren<InfoBar*>())
            bar->dismiss();
    _root->shell()->select(ShellPage::home);
    auto* home = qobject_cast<WinHome*>(_root->shell()->page(ShellPage::home));
    auto* connectSwitch = home ? home->findChild<QAbstractButton*>(QStringLiteral("connectSwitch")) : nullptr;
    if (!connectSwitch)
        co_return;
    // Recording on for the connection, so the statistics page has something to show.
    const bool recording = _controller.settings().statsEnabled;
    // The previous setting stays in recording and is put back after the disconnect at the end.
    if (!recording)
        co_await _controller.setStatsEnabled(true);
    if (!self)
        co_return;
    connectSwitch->click();
    // Up to 30 s to reach the connected state. If it is not reached, the warning ends the
    // connected part, and every later step here is skipped.
    for (int i = 0; i < 300 && self && _controller.state() != VpnState::connected; ++i)
        co_await QCoro::sleepFor(100ms);
    if (!self)
        co_return;
    if (_controller.state() != VpnState::connected) {
        qWarning() << "tour: connecting did not succeed";
        co_return;
    }
    co_await QCoro::sleepFor(2500ms); // a few traffic samples
    if (!self)
        co_return;
    save(QStringLiteral("home-connected"));
    // The following steps all run while still connected, and each returns early if the tour is
    // gone. The disconnect and the restore of recording come only after all of them.
    co_await _populatedPages();
    if (!self)
        co_return;
    co_await _showLogs();
    if (!self)
        co_return;
    co_await _browseAndShowStats();
    if (!self)
        co_return;
    co_await _showChangedPort();
    if (!self)
        co_return;
    co_await _controller.disconnect();
    if (self && !recording)
        co_await _controller.setStatsEnabled(false);
}

// Home while connected after the port was changed: the address in use, the new one waiting beside it.
QCoro::Task<void> ScreenTour::_showChangedPort() {
    QPointer<ScreenTour> self(this);
    // Moves the proxy port by 100, for example from 7890 to 7990. A std::exception from this call
    // ends the step before any picture or restore.
    const int configured = _controller.settings().mixedPort;
    try {
        co_await _controller.setMixedPort(configured + 100);
    } catch (const std::exception&) {
        co_return; // that port is refused here: no picture
    }
    if (!self)
        co_return;
    if (_window)
        for (InfoBar* bar : _window->findChildren<InfoBar*>())
            bar->dismiss();
    _root->shell()->select(ShellPage::home);
    co_await QCoro::sleepFor(500ms);
    if (!self)
        co_return;
    save(QStringLiteral("home-port-pending"));
    // Puts the configured port back after the picture.
    co_await _controller.setMixedPort(configured);
}

QCoro::Task<void> ScreenTour::_browseAndShowStats() {
    QPointer<ScreenTour> self(this);
    // Two loopback hosts fetched through the local proxy port (the panel simulator's origin).
    const QUrl origin(qEnvironmentVariable("KARVI_PANEL_ORIGIN"));
    // Without a usable KARVI_PANEL_ORIGIN no requests are made, and the page shows only what the
    // store already holds.
    if (origin.isValid() && !origin.host().isEmpty()) {
        QNetworkAccessManager network;
        // The port the core listens on now, which the settings may already have changed.
        network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                       static_cast<quint16>(_controller.activeMixedPort())));
        QUrl second = origin;
        // The same server under a second host name, so the statistics count two sites.
        second.setHost(QStringLiteral("localhost"));
        const QList<QUrl> hosts{origin, second};
        for (const QUrl& base : hosts) {
            QUrl url = base;
            url.setPath(QStringLiteral("/version.json"));
            // The reply is owned here and deleted after the wait, whether it finished or timed out
            // after 5 s. The manager lives on the coroutine frame until this block ends.
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
            co_await qCoro(reply.get()).waitForFinished(5s);
            if (!self)
                co_return;
        }
    }
    co_await QCoro::sleepFor(1500ms); // the store's ticks
    // Until the store has the sites (the fetches are announced on the core's log stream).
    for (int i = 0; i < 50 && self &&
                    !(_controller.stats() && _controller.stats()->current &&
                      _controller.stats()->current->hosts.size() >= 2);
         ++i)
        co_await QCoro::sleepFor(100ms);
    // Reached whether or not two sites arrived within the 5 s wait, so the picture is taken either
    // way.
    if (!self || !_root || !_root->shell())
        co_return;
    _root->shell()->select(ShellPage::stats);
    // The page's load is awaited here, so the picture below is taken after it completes.
    if (auto* stats = qobject_cast<WinStats*>(_root->shell()->page(ShellPage::stats)))
        co_await stats->_load();
    co_await QCoro::sleepFor(300ms);
    if (!self)
        co_return;
    save(QStringLiteral("shell-6-stats-populated"));
    // The site list exported beside the pictures, with the page's confirmation.
    if (!_root || !_root->shell())
        co_return;
    if (auto* stats = qobject_cast<WinStats*>(_root->shell()->page(ShellPage::stats))) {
        // A prefix of "en" gives en-sites.csv, and an empty prefix gives tour-sites.csv.
        const QString file = (_options.prefix.isEmpty() ? QStringLiteral("tour") : _options.prefix) +
                             QStringLiteral("-sites.csv");
        stats->exportSitesTo(QDir(_options.dir).filePath(file));
        co_await QCoro::sleepFor(600ms);
        if (self)
            save(QStringLiteral("shell-6-stats-exported"));
    }
}

QCoro::Task<void> ScreenTour::_populatedPages() {
    QPointer<ScreenTour> self(this);
    // A live connection through the local proxy port, to a loopback listener of the tour's own.
    QTcpServer listener;
    // Port 0 lets the system pick a free loopback port, which serverPort() reads back below.
    listener.listen(QHostAddress::LocalHost, 0);
    // Accepted sockets are children of the server, so they go away with it when this coroutine
    // ends.
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
        while (QTcpSocket* socket = listener.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray request = socket->readAll();
                // Answers once the request headers are complete. It announces 10,000,000 bytes but
                // sends only 65,536, or 2,048 for /small, so each client waits for the rest and
                // each connection stays open with a different amount downloaded.
                if (request.contains("\r\n\r\n"))
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" +
                                  QByteArray(request.startsWith("GET /small") ? 2048 : 65536, 'x'));
            });
    });
    QTcpSocket browser;
    // Absolute-form proxy requests through the core's current mixed port; the answers are never
    // read. Both sockets live on the frame, so their connections stay open while the pages below
    // are visited.
    browser.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(_controller.activeMixedPort()));
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(listener.serverPort());
    browser.write("GET http://" + authority + "/tour HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    // A second, smaller one, so the sorted list has an order to show.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(_controller.activeMixedPort()));
    second.write("GET http://" + authority + "/small HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");

    // A custom rule and a landing node to show, removed again at the end.
    const CustomRule rule{QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("tour.example"),
                          QString(CoreNames::direct), true};
    LandingNode landing;
    landing.name = QStringLiteral("Tour landing");
    landing.rawYaml =
        QStringLiteral("type: ss\nserver: 127.0.0.1\nport: 8388\ncipher: aes-256-gcm\npassword: tour");
    // value(0) gives the first node, or a default-constructed value when there are no nodes.
    landing.relay = _controller.nodes().value(0);
    // A failure here is only logged, and the pages are still visited with whatever was added.
    try {
        co_await _controller.addCustomRule(rule);
        if (self)
            co_await _controller.saveLandingNode(landing);
    } catch (...) {
        qWarning() << "tour: adding the sample rule or landing node failed";
    }
    if (!self || !_root || !_root->shell())
        co_return;
    // Opened before the loop, so the rules page shows its custom rules when it is grabbed.
    if (auto* rules = qobject_cast<WinRules*>(_root->shell()->page(ShellPage::rules)))
        rules->setCustomRulesOpen(true);
    // Pages 1 to 5 of kShellPages give picture names such as connected-3-rules. The fifth page
    // waits 2.5 s instead of 0.6 s.
    for (int i = 1; i <= 5; ++i) {
        if (!_root || !_root->shell())
            co_return;
        _root->shell()->select(kShellPages[i]);
        co_await QCoro::sleepFor(i == 5 ? 2500ms : 600ms); // the connections page polls twice
        if (!self)
            co_return;
        save(QStringLiteral("connected-%1-%2").arg(i).arg(QString::fromLatin1(kPageNames[i])));
        // The nodes again, tested and sorted by delay (the fastest first).
        if (QPointer<WinNodes> nodes = qobject_cast<WinNodes*>(_root->shell()->page(kShellPages[i]))) {
            // The user's sort order is saved here and put back after the sorted picture.
            const NodeSort before = _controller.settings().nodesSort;
            co_await nodes->setSort(NodeSort::delay);
            if (self && nodes)
                nodes->testAll();
            // A node that times out holds the test for its time limit.
            for (int wait = 0; wait < 150 && self && nodes && nodes->testing(); ++wait)
                co_await QCoro::sleepFor(100ms);
            if (!self)
                co_return;
            co_await QCoro::sleepFor(300ms);
            if (!self)
                co_return;
            save(QStringLiteral("connected-%1-%2-sorted").arg(i).arg(QString::fromLatin1(kPageNames[i])));
            if (nodes)
                co_await nodes->setSort(before);
            if (!self || !_root || !_root->shell())
                co_return;
        }
        // The sample rule open in its edit dialog (a window of its own).
        if (auto* rules = qobject_cast<WinRules*>(_root->shell()->page(kShellPages[i]))) {
            QPointer<CustomRulesEditor> editor = rules->editor();
            // Found by equality with the sample rule. If adding the rule failed, at is -1 and no
            // dialog is opened.
            const qsizetype at = _controller.customRules().indexOf(rule);
            if (at >= 0) {
                editor->openEditor(int(at));
                co_await QCoro::sleepFor(400ms);
                if (!self)
                    co_return;
                if (editor && editor->editDialog()) {
                    // The dialog is a window of its own, so it is grabbed itself rather than the
                    // main window.
                    save(
                        QStringLiteral("connected-%1-%2-edit").arg(i).arg(QString::fromLatin1(kPageNames[i])),
                        editor->editDialog());
                    // Rejected, so the rule dialog closes without changes.
                    editor->editDialog()->reject();
                }
            }
        }
        // The connections again, sorted by download with the largest first.
        if (auto* connections = qobject_cast<WinConnections*>(_root->shell()->page(kShellPages[i]))) {
            connections->setSort(ConnectionSort::download, true);
            co_await QCoro::sleepFor(1200ms);
            if (!self)
                co_return;
            save(QStringLiteral("connected-%1-%2-sorted").arg(i).arg(QString::fromLatin1(kPageNames[i])));
            if (_root && _root->shell())
                if (auto* again = qobject_cast<WinConnections*>(_root->shell()->page(kShellPages[i])))
                    again->setSort(ConnectionSort::core);
        }
    }
    // The tray's node list, as it opens.
    if (TrayService* tray = TrayService::instance(); tray && tray->menu()) {
        if (QAction* item = tray->menu()->findChild<QAction*>(QStringLiteral("nodes"));
            item && item->menu()) {
            QMenu* nodes = item->menu();
            // Emitted by hand, so whatever fills the submenu on opening runs without the menu
            // being shown; adjustSize then sizes the menu for the grab.
            emit nodes->aboutToShow();
            nodes->adjustSize();
            save(QStringLiteral("connected-tray-nodes"), nodes);
        }
    }
    try {
        // Walks backwards, so removing index i leaves the indices still to visit unchanged. Every
        // landing node with the sample's name and every copy of the sample rule is removed, and
        // any error is swallowed. self is checked before each _controller read, because the
        // controller is reached through this object.
        for (qsizetype i = _controller.landingNodes().size() - 1; self && i >= 0; --i)
            if (_controller.landingNodes()[i].name == landing.name)
                co_await _controller.removeLandingNode(i);
        // Starts at -1 when the tour is gone, so neither the loop body nor its _controller reads
        // run.
        for (qsizetype i = self ? _controller.customRules().size() - 1 : -1; self && i >= 0; --i)
            if (_controller.customRules()[i] == rule)
                co_await _controller.removeCustomRule(i);
    } catch (...) {
    }
}

QCoro::Task<void> ScreenTour::_showLogs() {
    QPointer<ScreenTour> self(this);
    if (!_root || !_root->shell())
        co_return;
    _root->shell()->select(ShellPage::account);
    auto* account = qobject_cast<WinAccount*>(_root->shell()->page(ShellPage::account));
    if (!account)
        co_return;
    account->logsButton()->click();
    // Held by QPointer and checked after each wait before the view is used.
    QPointer<LogView> view = account->logView();
    co_await QCoro::sleepFor(1200ms); // a few polls of the growing log
    if (!self || !view)
        co_return;
    // Grabs the log window itself, not the main window.
    save(QStringLiteral("logs-core"), view);
    view->clientButton()->click();
    co_await QCoro::sleepFor(300ms);
    if (!self || !view)
        co_return;
    save(QStringLiteral("logs-client"), view);
    view->close();
}

void ScreenTour::save(const QString& name, QWidget* what) {
    if (!what)
        what = _window;
    // When there is neither a widget nor a window, nothing is saved and no number is used up.
    if (!what)
        return;
    // Numbers are zero-padded to two digits, so the third picture, named home, becomes
    // 03-home.png, or en-03-home.png with prefix "en". From 100 on the numbers take three digits.
    QString file = QStringLiteral("%1-%2.png").arg(++_counter, 2, 10, QLatin1Char('0')).arg(name);
    if (!_options.prefix.isEmpty())
        file = _options.prefix + QLatin1Char('-') + file;
    // grab() renders the widget into a pixmap, and the .png extension picks the file format.
    what->grab().save(QDir(_options.dir).filePath(file));
}

QCoro::Task<void> ScreenTour::_run() {
    QPointer<ScreenTour> self(this);
    // A short delay so the window has painted once before the first grab.
    co_await QCoro::sleepFor(50ms);
    if (!self)
        co_return;
    save(QStringLiteral("loading"));
    // Waits with no limit for the controller to become ready.
    while (self && !_controller.ready())
        co_await QCoro::sleepFor(100ms);
    if (!self)
        co_return;
    // Only the first two letters are compared. A setting of "zh_CN" and an option of "en" differ,
    // so switchLocale() runs; "en" against "en_US" does not.
    if (!_options.locale.isEmpty() && _controller.settings().locale.left(2) != _options.locale.left(2)) {
        co_await _controller.switchLocale();
        if (!self)
            co_return;
    }
    co_await QCoro::sleepFor(400ms);
    if (!self || !_root)
        co_return;

    // The sign-in picture is taken whenever the app starts on that page. Signing in happens only
    // when an email was given.
    if (_root->currentPage() == KarviApp::Page::signIn) {
        save(QStringLiteral("sign-in"));
        if (!_options.email.isEmpty()) {
            co_await _signIn();
            if (!self)
                co_return;
        }
        co_await QCoro::sleepFor(400ms);
        if (!self || !_root)
            co_return;
    }

    if (_root->currentPage() == KarviApp::Page::shell && _root->shell()) {
        for (int i = 0; i < kShellPageCount; ++i) {
            if (!_root || !_root->shell())
                break;
            _root->shell()->select(kShellPages[i]);
            co_await QCoro::sleepFor(300ms);
            if (!self)
                co_return;
            // The support chat loads in its web view first (or fails to).
            for (int wait = 0; wait < 100 && self && _root && _root->shell(); ++wait) {
                // Waits up to 10 s while the chat page reports loading; any other page leaves the
                // loop at once.
                auto* chat = qobject_cast<WinChat*>(_root->shell()->page(kShellPages[i]));
                if (!chat || chat->state() != WinChat::State::loading)
                    break;
                co_await QCoro::sleepFor(100ms);
            }
            if (!self)
                co_return;
            // Names such as shell-0-home, where the index is the page's place in kShellPages.
            save(QStringLiteral("shell-%1-%2").arg(i).arg(QString::fromLatin1(kPageNames[i])));
        }
        // Both kinds of info bar, over the home page.
        if (_root && _root->shell()) {
            _root->shell()->select(ShellPage::home);
            const AppStrings& s = _controller.strings();
            // Three bars shown together: one with a single text, one with two texts and the flag
            // set, and one given an action whose handler is empty.
            showInfo(_root->content(), s.saved);
            showInfo(_root->content(), s.coreExitedUnexpectedly, s.tunNotUp, true);
            if (InfoBar* offer = showInfo(_root->content(), s.appliesOnNextConnect))
                offer->setAction(s.reconnectNow, {});
            co_await QCoro::sleepFor(500ms);
            if (!self)
                co_return;
            save(QStringLiteral("info-bars"));
        }
        if (self && _root && _root->shell())
            co_await _connect();
        // Logs out whenever an email was given, even when the app was already signed in as the
        // tour began.
        if (self && !_options.email.isEmpty())
            co_await _controller.logout();
        if (!self)
            co_return;
    }
    // Written last, including when the app never reached the shell. If the tour object goes away
    // earlier, no marker is written.
    QFile done(QDir(_options.dir)
                   .filePath((_options.prefix.isEmpty() ? QStringLiteral("tour") : _options.prefix) +
                             QStringLiteral(".done")));
    if (done.open(QIODevice::WriteOnly))
        done.close();
}
