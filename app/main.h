#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class MethodChannel;

namespace karvi {

// What the runner offers the application: the native sides of the channels "app/hotkey" and
// "app/update", installed on the channels the application creates with its main window (and
// releases with it).
struct NativeHost {
    std::function<void(QWidget* window, MethodChannel& hotkey, MethodChannel& update)> installChannels;
};

// Application entry, called by the runner once the Qt application exists. Starts the controller's
// initialisation without waiting for it, prepares the window (shown unless "--autostart" is among
// the arguments), the channels and the tray, and mounts the root view. Returns the main window; the
// caller keeps it alive and runs the event loop.
std::unique_ptr<QWidget> main(const QStringList& arguments, const NativeHost& host = {});

// Sets the application's names and returns its data directory (what decides "the same copy").
QString applicationDataDirectory();

// The orderly exit of the tray's "quit" (system proxy restored, core stopped, statistics written);
// for termination signals and the end of the desktop session. Runs once.
void quit();

} // namespace karvi
