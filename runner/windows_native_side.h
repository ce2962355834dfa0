#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "win32/native_messages.h"

class MethodChannel;

namespace karvi_win32 {
class RunnerWindow;
class SignatureRequests;
} // namespace karvi_win32

// The Windows native side of the runner, plugged into the Qt main window: the "app/hotkey" and
// "app/update" handlers, the main window's native messages (hotkey presses, signature results,
// colour changes, the end of the session), the dark title bar, and the runner window through which
// a second copy brings this one forward.
class WindowsNativeSide : public QObject, public QAbstractNativeEventFilter {
public:
    // `orderlyQuit` starts the program's orderly exit (system proxy off, core stopped) and may be
    // called more than once; `quitFinished` tells whether it has ended.
    WindowsNativeSide(QWidget* mainWindow, MethodChannel* hotkey, MethodChannel* update,
                      std::function<void()> orderlyQuit, std::function<bool()> quitFinished);
    ~WindowsNativeSide() override;
    WindowsNativeSide(const WindowsNativeSide&) = delete;
    WindowsNativeSide& operator=(const WindowsNativeSide&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    // Follows the main window when Qt gives it a new native window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebind();
    void _installHotkeyHandler();
    void _installUpdateHandler();
    void _sessionEnding(bool final);
    void _showMainWindow();

    QPointer<QWidget> _window;
    HWND _handle = nullptr;
    QPointer<MethodChannel> _hotkey;
    QPointer<MethodChannel> _update;
    std::function<void()> _orderlyQuit;
    std::function<bool()> _quitFinished;
    std::unique_ptr<karvi_win32::SignatureRequests> _signatures;
    std::unique_ptr<karvi_win32::RunnerWindow> _runnerWindow;
    karvi_win32::NativeMessageHandlers _handlers;
    // The registered combination, so that it follows the window to a new native handle.
    bool _hotkeyRegistered = false;
    unsigned int _hotkeyModifiers = 0;
    unsigned int _hotkeyKey = 0;
};

#endif // Q_OS_WIN
