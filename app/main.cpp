#include "main.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTimer>

#include "build_config.h"
#include "state/app_controller.h"
#include "ui/karvi_app.h"
#include "ui/main_window.h"

namespace {

// Runs the controller's start-up; a failure that no step handles leaves `ready` false, so the
// loading page stays, and is reported in the debug output.
QCoro::Task<void> runInit(AppController* controller) {
    try {
        co_await controller->init();
    } catch (const std::exception& e) {
        qWarning().noquote() << "start-up stopped:" << e.what();
    }
}

// Development aid: with KARVI_SCREENSHOT_DIR set, every page the root view shows is saved there as
// a numbered PNG (run.sh uses it to record a walk-through).
void recordScreens(QWidget* window, KarviApp* root) {
    const QString dir = qEnvironmentVariable("KARVI_SCREENSHOT_DIR");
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

} // namespace

namespace karvi {

std::unique_ptr<QWidget> main(const QStringList& arguments) {
    // 1. A start by the logon task keeps the window hidden.
    const bool autostart = arguments.contains(QStringLiteral("--autostart"));

    // 2. Names that decide the data directory (roaming application data + company + product).
    QCoreApplication::setOrganizationName(QStringLiteral(KARVI_COMPANY_NAME));
    QCoreApplication::setApplicationName(QStringLiteral(KARVI_PRODUCT_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(KARVI_VERSION));

    // 3. The controller's start-up runs on the event loop, concurrently with the steps below; the
    //    root view shows its loading page until it is done.
    AppController& controller = AppController::instance();
    QTimer::singleShot(0, &controller, [&controller] { runInit(&controller); });

    // 4. (later) clean-up of files left by an earlier self-update, not awaited.

    // 5. The window, shown unless the start was a hidden one.
    // 6. (later) tray icon and menu.
    // 7. (later) licence notice of the bundled emoji font.
    // 8. The root view, mounted inside the window.
    auto window = createMainWindow(controller, !autostart);
    KarviApp* root = rootViewOf(window.get());
    recordScreens(window.get(), root);
    return window;
}

} // namespace karvi
