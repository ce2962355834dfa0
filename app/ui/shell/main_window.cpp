#include "ui/shell/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/shell/karvi_app.h"

namespace {
// What a title bar and borders take around the window's content.
const QSize kFrameAllowance(16, 48);
} // namespace

std::unique_ptr<QWidget> createMainWindow(AppController& controller, bool show) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Karvi"));
    QSize minimum(880, 600);
    QSize size(1000, 680);
    // Out of full-screen, maximised or minimised state, whatever the platform restored.
    window->setWindowState(Qt::WindowNoState);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Sizes are in device-independent pixels: at 150 % a 1000-pixel-high screen offers 667, so
        // the window (and its title bar) is cut to what the screen has room for.
        const QRect available = screen->availableGeometry();
        const QSize room = (available.size() - kFrameAllowance).expandedTo(QSize(320, 240));
        minimum = minimum.boundedTo(room);
        size = size.boundedTo(room);
        QRect frame(QPoint(), size);
        frame.moveCenter(available.center());
        window->move(frame.topLeft());
    }
    window->setMinimumSize(minimum);
    window->resize(size);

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
    return window ? window->findChild<KarviApp*>() : nullptr;
}
