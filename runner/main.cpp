#include <QApplication>
#include <QWidget>

#include "main.h"

#ifdef Q_OS_WIN
#include <memory>
#include <qcoro/qcorotask.h>

#include "platform/method_channel.h"
#include "ui/shell/tray_service.h"
#include "win32/runner_setup.h"
#include "win32/single_instance.h"
#include "windows_native_side.h"
#endif

#ifdef Q_OS_LINUX
#include "platform/linux/quit_signals.h"
#include "platform/linux/x11_hotkey_grab.h"
#include "platform/method_channel.h"
#include "platform/process_runner.h"
#include "platform/signature_verifier.h"
#include "platform/single_instance.h"
#endif

namespace {

#ifdef Q_OS_WIN
bool quitFinished = false;

// The orderly exit when the session ends: the tray's quit (system proxy restored, core stopped),
// then the loop ends. Windows may end the process once WM_ENDSESSION returns, so the native side
// waits for `quitFinished`.
QCoro::Task<void> orderlyQuit() {
    if (TrayService* tray = TrayService::instance())
        co_await tray->quit();
    quitFinished = true;
    QCoreApplication::exit(0);
}

// The Win32 natives behind the application's channels; they belong to the window and go with it.
std::unique_ptr<WindowsNativeSide> nativeSide;

void installWindowsChannels(QWidget* window, MethodChannel& hotkey, MethodChannel& update) {
    nativeSide = std::make_unique<WindowsNativeSide>(
        window, &hotkey, &update, [] { orderlyQuit(); }, [] { return quitFinished; });
}
#endif

#ifdef Q_OS_LINUX
// The Linux natives behind the application's channels: an X11 key grab for the hotkey and
// osslsigncode for signatures. Both belong to the window and go with it.
void installLinuxChannels(QWidget* window, MethodChannel& hotkey, MethodChannel& update) {
    auto* grab = new X11HotkeyGrab(QString(), window);
    grab->serve(hotkey);
    SignatureVerifier::serve(
        update, std::make_shared<SignatureVerifier>(ProcessRunner::system(), SignatureVerifier::Options{}));
}

// A later start brings the running copy's window forward: shown, restored, focused.
void bringForward(QWidget* window) {
    window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen));
    window->show();
    window->raise();
    window->activateWindow();
}
#endif

} // namespace

int main(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    // One copy per session: a second start brings the first copy's window forward and ends.
    karvi_win32::SingleInstance instance;
    if (!instance.isFirst()) {
        karvi_win32::bringRunningCopyForward();
        return 0;
    }
    karvi_win32::attachConsole();
    karvi_win32::ComApartment com;
#endif
    // No Qt::AA_ShareOpenGLContexts: it makes the application open an OpenGL context (and load the
    // graphics driver, on Mesa its LLVM too: ~9 MB of private memory) at every start, only for the
    // support chat's web engine, which composes on its own without it.
    QApplication application(argc, argv);

#ifdef Q_OS_WIN
    // The arguments as Windows splits the command line, in UTF-8 (without the program).
    QStringList arguments;
    for (const std::string& argument : karvi_win32::commandLineArguments())
        arguments << QString::fromStdString(argument);
    karvi::NativeHost host;
    host.installChannels = installWindowsChannels;
    auto window = karvi::main(arguments, host);
#elif defined(Q_OS_LINUX)
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // One copy per user and data directory; a later one asks the first to show itself and ends,
    // or takes over when the first one has just ended.
    const QString dataDir = karvi::applicationDataDirectory();
    SingleInstance instance(SingleInstance::keyFor(dataDir), SingleInstance::defaultDirectory(dataDir));
    if (!instance.claim() && !instance.handOverOrClaim())
        return 0;
    // Logout, shutdown and Ctrl+C end in order, like the tray's quit.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, [](int) { karvi::quit(); });

    karvi::NativeHost host;
    host.installChannels = installLinuxChannels;
    auto window = karvi::main(arguments, host);
    QObject::connect(&instance, &SingleInstance::showRequested, window.get(),
                     [w = window.get()] { bringForward(w); });
#else
    auto window = karvi::main(QCoreApplication::arguments().mid(1));
#endif
    const int code = QApplication::exec();
#ifdef Q_OS_WIN
    nativeSide.reset(); // before the window: it unregisters the hotkey on the window's handle
#endif
    // The window takes its channels with it; open calls are dropped unanswered.
    window.reset();
    return code;
}
