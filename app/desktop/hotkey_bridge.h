#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

#include "desktop/hotkey.h"

#include "platform/method_channel.h"

// The application's side of the "app/hotkey" channel: asks the runner to register one system-wide
// key combination and runs a handler on each press. The channel belongs to the main window and is
// handed in once the window exists; until then (and after it is gone) registration answers false.
class HotkeyBridge : public QObject {
    Q_OBJECT
public:
    explicit HotkeyBridge(QObject* parent = nullptr);

    // The application's one bridge, wired to the main window's channel at start-up.
    static HotkeyBridge& instance();

    // The channel to talk through; null detaches. Presses arriving on it reach the handler.
    void setChannel(MethodChannel* channel);
    MethodChannel* channel() const { return _channel; }

    // True only when the native side answers the boolean true; any other answer or a failed call
    // (no channel, no native handler, channel gone) is false. Replaces any earlier registration.
    // ("register" itself is a reserved word in C++.)
    QCoro::Task<bool> registerHotkey(Hotkey hotkey);
    // Drops the registration; never fails.
    QCoro::Task<void> unregister();
    // The function run on each press; a later call replaces it.
    void setHandler(std::function<void()> handler);

private:
    void _installReceiver();

    QPointer<MethodChannel> _channel;
    std::function<void()> _handler;
    bool _handlerSet = false;
};
