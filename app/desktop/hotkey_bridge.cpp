/*
 * Carries hotkey requests from the application to the native side of a method channel and turns
 * the native "pressed" calls into runs of a stored handler. The receiver is installed on the
 * channel only once setHandler has been called at least once, and setChannel installs it again on
 * each new channel. Register and unregister calls go through whichever channel is current when
 * they start.
 */
#include "desktop/hotkey_bridge.h"

#include <QVariantMap>

#include "platform/method_channel.h"

HotkeyBridge::HotkeyBridge(QObject* parent)
    : QObject(parent) {}

HotkeyBridge& HotkeyBridge::instance() {
    // Allocated on the heap and never deleted, so the bridge is not destroyed during static
    // destruction.
    static HotkeyBridge* bridge = new HotkeyBridge();
    return *bridge;
}

void HotkeyBridge::setChannel(MethodChannel* channel) {
    // The old channel's receiver is cleared so its presses stop reaching this bridge; passing the
    // same channel again keeps it.
    if (_channel && _channel != channel)
        _channel->setAppHandler({});
    _channel = channel;
    if (_handlerSet)
        _installReceiver();
}

QCoro::Task<bool> HotkeyBridge::registerHotkey(Hotkey hotkey) {
    // A local guarded copy, so a later setChannel does not change the channel this call uses.
    QPointer<MethodChannel> channel = _channel;
    if (!channel)
        co_return false;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("modifiers"), qint64(hotkey.modifierFlags()));
    arguments.insert(QStringLiteral("key"), qint64(hotkey.virtualKey()));
    const MethodReply reply = co_await channel->callNative(QStringLiteral("register"), arguments);
    // Only a real boolean true counts; a reply such as the number 1 or the string "true" gives
    // false.
    const bool accepted =
        reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
    co_return accepted;
}

QCoro::Task<void> HotkeyBridge::unregister() {
    QPointer<MethodChannel> channel = _channel;
    if (!channel)
        co_return;
    co_await channel->callNative(QStringLiteral("unregister"), QVariant());
}

void HotkeyBridge::setHandler(std::function<void()> handler) {
    _handler = std::move(handler);
    // Installed once: the receiver reads self->_handler at each press, so later calls only swap
    // the function.
    if (!_handlerSet) {
        _handlerSet = true;
        _installReceiver();
    }
}

void HotkeyBridge::_installReceiver() {
    if (!_channel)
        return;
    // A guarded pointer, so a press after the bridge is destroyed runs nothing.
    QPointer<HotkeyBridge> self(this);
    _channel->setAppHandler([self](const QString& method, const QVariant&, MethodResult result) {
        // Answered before the handler runs: the press needs no reply, and the handler may start
        // long work (a connect) or even tear the channel down.
        result.success();
        if (self && method == QLatin1String("pressed") && self->_handler) {
            // A copy, so a setHandler call made from inside the handler cannot destroy the
            // function while it runs.
            auto handler = self->_handler;
            handler();
        }
    });
}
