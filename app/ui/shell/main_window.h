#pragma once

#include <QWidget>
#include <memory>

class AppController;
class KarviApp;

// The main window: 1000 x 680 logical pixels, centred, at least 880 x 600, titled "Karvi", in its
// normal state, holding the root view. Shown and focused unless the start was a hidden one.
std::unique_ptr<QWidget> createMainWindow(AppController& controller, bool show);

// The root view inside a window made by createMainWindow.
KarviApp* rootViewOf(QWidget* window);
