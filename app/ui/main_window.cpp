/*
 * Builds the top-level window that holds the root view, and finds that view again from a window.
 * createMainWindow sizes the window, clears any restored state, centres it on the primary screen's
 * free area and fills it edge to edge with a KarviApp; the caller owns the result.
 */
#include "ui/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/karvi_app.h"

std::unique_ptr<QWidget> createMainWindow(AppController& controller, bool show) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Karvi"));
    window->setMinimumSize(880, 600);
    window->resize(1000, 680);
    // Out of full-screen, maximised or minimised state, whatever the platform restored.
    window->setWindowState(Qt::WindowNoState);
    // Without a primary screen the window keeps the position the platform gives it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }

    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KarviApp(controller, window.get()));

    if (show) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return window;
}

KarviApp* rootViewOf(QWidget* window) {
    // findChild searches every descendant, so the KarviApp added by createMainWindow is found; a
    // null window gives null.
    return window ? window->findChild<KarviApp*>() : nullptr;
}
