#include "main.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "build_config.h"
#include "desktop/hotkey_bridge.h"
#include "platform/method_channel.h"
#include "state/app_controller.h"
#include "state/update_prompt.h"
#include "ui/account/license_notices.h"
#include "ui/account/win_account.h"
#include "ui/chat/win_chat.h"
#include "ui/connections/win_connections.h"
#include "ui/home/win_home.h"
#include "ui/landing/win_landing.h"
#include "ui/login/win_login.h"
#include "ui/nodes/win_nodes.h"
#include "ui/rules/win_rules.h"
#include "ui/shell/karvi_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tray_service.h"
#include "ui/stats/win_stats.h"
#include "ui/tour/screen_tour.h"
#include "ui/update/update_prompt_view.h"
#include "update/update_installer.h"
#include "update/update_service.h"

namespace {

// glibc keeps the heap that big one-off work freed (parsing a large subscription, building the
// runtime profile, the pages of a window now hidden) for reuse; a client that mostly sits in the tray
// hands it back instead. Done once start-up is over, after each connect and whenever the window is
// hidden.
class HeapTrim : public QObject {
public:
    HeapTrim(QWidget* window, AppController& controller)
        : QObject(window) {
        window->installEventFilter(this);
        controller.whenChanged(ControllerChange::connection | ControllerChange::account, this,
                               [this, &controller] {
                                   if (controller.ready() && !_startTrimmed) {
                                       _startTrimmed = true;
                                       QTimer::singleShot(0, this, [] { trim(); });
                                   }
                                   const bool connected = controller.state() == VpnState::connected;
                                   if (connected && !_connected)
                                       QTimer::singleShot(0, this, [] { trim(); });
                                   _connected = connected;
                               });
    }

    static void trim() {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == parent())
            QTimer::singleShot(0, this, [] { trim(); });
        return false;
    }

private:
    bool _startTrimmed = false;
    bool _connected = false;
};

// Development aid for the resource benchmark: with KARVI_STALL_LOG set, the longest time the event
// loop went without a turn during a connect (from "connecting" until a second after "connected", when
// the screens have taken in the new lists) is appended there as "connect <ms>". A 2 ms timer runs
// only inside that window; the figure includes up to those 2 ms.
class ConnectStallLog : public QObject {
public:
    ConnectStallLog(AppController& controller, QString path)
        : QObject(&controller)
        , _controller(controller)
        , _path(std::move(path)) {
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(2);
        connect(&_tick, &QTimer::timeout, this, [this] { turn(); });
        controller.whenChanged(ControllerChange::connection, this, [this] { stateChanged(); });
        _clock.start();
    }

    static void startFromEnvironment(AppController& controller) {
        const QString path = qEnvironmentVariable("KARVI_STALL_LOG");
        if (!path.isEmpty())
            new ConnectStallLog(controller, path);
    }

private:
    void stateChanged() {
        const VpnState state = _controller.state();
        if (state == VpnState::connecting && !_watching) {
            _watching = true;
            _settling = false;
            _longest = 0;
            _gaps.clear();
            _last = _clock.elapsed();
            _tick.start();
        } else if (_watching && !_settling && state == VpnState::connected) {
            _settling = true;
            QTimer::singleShot(1000, this, [this] { finish("connect"); });
        } else if (_watching && !_settling && state != VpnState::connecting) {
            finish("connect-failed");
        }
    }

    void turn() {
        const qint64 now = _clock.elapsed();
        const qint64 gap = now - _last;
        _longest = std::max(_longest, gap);
        // Long gaps with the monotonic clock's time at their end, to find them in a profiler's record.
        if (gap > 20)
            _gaps += "gap " + QByteArray::number(gap) + " ending at " +
                     QByteArray::number(double(_clock.msecsSinceReference() + now) / 1000, 'f', 3) + '\n';
        _last = now;
    }

    void finish(const char* what) {
        if (!_watching)
            return;
        turn();
        _tick.stop();
        _watching = false;
        _settling = false;
        QFile file(_path);
        if (file.open(QIODevice::Append | QIODevice::Text))
            file.write(QByteArray(what) + ' ' + QByteArray::number(_longest) + '\n' + _gaps);
        _gaps.clear();
    }

    AppController& _controller;
    QString _path;
    QTimer _tick;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
    QByteArray _gaps;
    bool _watching = false;
    bool _settling = false;
};

// Runs the controller's start-up; a failure that no step handles leaves `ready` false, so the
// loading page stays, and is reported in the debug output.
QCoro::Task<void> runInit(AppController* controller) {
    try {
        co_await controller->init();
    } catch (const std::exception& e) {
        qWarning().noquote() << "start-up stopped:" << e.what();
    }
}

// Test aid for the whole-client scenarios: with KARVI_PAGES_DIR set, every page the root view
// shows is saved there as "<n>-loading.png", "<n>-sign-in.png" or "<n>-shell.png", so a script can
// wait for the signed-in shell without driving anything.
// With KARVI_PAGES_LOG set, each page is logged there instead, as "<page> <ms since the epoch>" once
// it has had its first turn of the event loop (its first paint), and nothing is grabbed: for
// measuring the start without adding to what is measured.
void logPages(KarviApp* root) {
    const QString path = qEnvironmentVariable("KARVI_PAGES_LOG");
    if (path.isEmpty())
        return;
    auto log = [path](KarviApp::Page page) {
        static const char* const names[] = {"loading", "sign-in", "shell"};
        QFile file(path);
        if (file.open(QIODevice::Append | QIODevice::Text))
            file.write(QByteArray(names[static_cast<int>(page)]) + ' ' +
                       QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n');
    };
    QTimer::singleShot(0, root, [log, root] { log(root->currentPage()); });
    QObject::connect(root, &KarviApp::pageShown, root, [log, root](KarviApp::Page page) {
        QTimer::singleShot(0, root, [log, page] { log(page); });
    });
}

void recordPages(QWidget* window, KarviApp* root) {
    logPages(root);
    const QString dir = qEnvironmentVariable("KARVI_PAGES_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    auto counter = std::make_shared<int>(0);
    auto save = [window, dir, counter](KarviApp::Page page) {
        static const char* const names[] = {"loading", "sign-in", "shell"};
        const QString name = QStringLiteral("%1-%2.png")
                                 .arg(++*counter, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(names[static_cast<int>(page)]));
        window->grab().save(QDir(dir).filePath(name));
    };
    save(root->currentPage());
    QObject::connect(root, &KarviApp::pageShown, window, [window, save](KarviApp::Page page) {
        // Let the new page lay itself out before taking the picture.
        QTimer::singleShot(50, window, [save, page] { save(page); });
    });
}

// The installer hand-over: the tray's orderly quit, then the installer (a named coroutine: the
// arguments must outlive the suspension).
QCoro::Task<void> quitAndRunThroughTray(QPointer<TrayService> tray, QString executable,
                                        QStringList arguments) {
    if (tray)
        co_await tray->quitAndRun(std::move(executable), std::move(arguments));
}

// The process-wide update prompt: the build's update origin, dialogs that download through the
// running connection, check the signature over "app/update" and hand over through the tray.
UpdatePrompt& updatePrompt(AppController& controller, MethodChannel* updateChannel, TrayService* tray) {
    QPointer<TrayService> trayGuard(tray);
    UpdateInstaller::QuitAndRun quitAndRun = [trayGuard](QString executable, QStringList arguments) {
        return quitAndRunThroughTray(trayGuard, std::move(executable), std::move(arguments));
    };
    static UpdatePrompt prompt(std::make_shared<const UpdateService>(UpdateService::Options::fromBuild()),
                               updatePromptHooks(applicationUpdateDeps(
                                   controller, QPointer<MethodChannel>(updateChannel), quitAndRun)));
    return prompt;
}

} // namespace

namespace karvi {

QString applicationDataDirectory() {
    // The names decide the data directory (roaming application data + company + product).
    QCoreApplication::setOrganizationName(QStringLiteral(KARVI_COMPANY_NAME));
    QCoreApplication::setApplicationName(QStringLiteral(KARVI_PRODUCT_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(KARVI_VERSION));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::unique_ptr<QWidget> main(const QStringList& arguments, const NativeHost& host) {
#ifdef __GLIBC__
    // Large one-off buffers (a subscription's text, a core's reply listing every node) are mapped
    // and given back when freed, instead of coming from the heap, where glibc would raise its
    // threshold after the first and leave the heap holed by them.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
    // 1. A start by the logon task keeps the window hidden.
    const bool autostart = arguments.contains(QStringLiteral("--autostart"));

    // 2. Names that decide the data directory.
    applicationDataDirectory();

    // 3. The controller's start-up runs on the event loop, concurrently with the steps below; the
    //    root view shows its loading page until it is done.
    AppController& controller = AppController::instance();
    QTimer::singleShot(0, &controller, [&controller] { runInit(&controller); });

    // 4. Files left by an earlier self-update go, without holding up the start: a package never
    //    survives a restart.
    QTimer::singleShot(0, &controller,
                       [] { UpdateInstaller::cleanupOld(UpdateInstaller::defaultUpdatesDir()); });

    // 5. The window, shown unless the start was a hidden one, with the runner's two channels: they
    //    live as long as the window. The hotkey bridge talks through its channel from now on (the
    //    controller registers the stored hotkey once its start-up reaches that step).
    auto window = createMainWindow(controller, !autostart);
    auto* hotkeyChannel = new MethodChannel(QStringLiteral("app/hotkey"), window.get());
    auto* updateChannel = new MethodChannel(QStringLiteral("app/update"), window.get());
    if (host.installChannels)
        host.installChannels(window.get(), *hotkeyChannel, *updateChannel);
    HotkeyBridge::instance().setChannel(hotkeyChannel);

    // 6. Tray icon and menu; from now on closing the window hides it. The end of the desktop
    //    session quits in order, so the system proxy never points at a dead port afterwards.
    QApplication::setQuitOnLastWindowClosed(false); // the tray keeps the application
    auto* tray = new TrayService(
        TrayServiceDeps::production(&controller, window.get(), &HotkeyBridge::instance()), window.get());
    tray->init();
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, tray, [tray] { tray->quit(); });

    // 7. Licence notice of the bundled emoji font (and the font itself where it can be drawn).
    registerEmojiFont();
    // The screens the root view and the shell build when they need them.
    WinLogin::registerAsSignIn();
    WinHome::registerAsHomePage();
    // Once a frame with the controller ready is up, the root view asks for the automatic update
    // check (the prompt itself runs it at most once per process).
    UpdatePrompt& prompt = updatePrompt(controller, updateChannel, tray);
    KarviApp::setAutoUpdateCheck([&prompt](std::function<QWidget*()> context) {
        prompt.autoCheck([context]() -> QObject* { return context(); });
    });
    registerNodePages();
    registerRulesPage();
    registerLandingPage();
    registerConnectionsPage();
    registerStatsPage();
    registerAccountPage([&prompt](QPointer<QObject> context) { prompt.manualCheck(context); });
    registerChatPage();
    new HeapTrim(window.get(), controller);
    ConnectStallLog::startFromEnvironment(controller);
    // 8. The root view, mounted inside the window.
    KarviApp* root = rootViewOf(window.get());
    recordPages(window.get(), root);
    // Development aid: with KARVI_SCREENSHOT_DIR set, run.sh's walk through the screens.
    ScreenTour::startFromEnvironment(window.get(), root, controller);
    return window;
}

void quit() {
    if (TrayService* tray = TrayService::instance())
        tray->quit();
    else
        QCoreApplication::exit(0);
}

} // namespace karvi
