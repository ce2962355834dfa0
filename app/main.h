#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>

namespace karvi {

// Application entry, called by the runner once the Qt application exists. Starts the controller's
// initialisation without waiting for it, prepares the window (shown unless "--autostart" is among
// the arguments) and mounts the root view. Returns the main window; the caller keeps it alive and
// runs the event loop.
std::unique_ptr<QWidget> main(const QStringList& arguments);

} // namespace karvi
