#pragma once

#include <functional>
#include <windows.h>

namespace karvi_win32 {

class SignatureRequests;

// What the main window does with the native messages that concern the application.
struct NativeMessageHandlers {
    std::function<void()> hotkeyPressed; // the application's hotkey (id 1) was pressed
    std::function<void()> colourChanged; // the light/dark or accent setting changed
    // The user logs off or the machine shuts down: first asked (`final` false), then told (`final`
    // true); the process may be ended as soon as the final notice has been handled.
    std::function<void(bool final)> sessionEnding;
};

// Routes one message of the main window. True when the message is consumed, with `*result` the
// value the window procedure returns; false when it should go on to the window's own handling.
bool routeMainWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, SignatureRequests* signatures,
                            const NativeMessageHandlers& handlers, LRESULT* result);

} // namespace karvi_win32
