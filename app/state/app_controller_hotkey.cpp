/*
 * Registers the global hotkey through a native bridge, either the injected one or the process-wide
 * instance, and keeps the stored setting in step with what that bridge accepted. setHotkey changes
 * the registration first and records the new combination only when the bridge took it. After a
 * refusal it puts the previous combination back. _registerStoredHotkey registers the saved
 * combination again.
 */
#include <QPointer>

#include "desktop/hotkey_bridge.h"
#include "state/app_controller.h"

HotkeyBridge& AppController::_hotkeyBridge() const {
    return _deps.hotkeyBridge ? *_deps.hotkeyBridge : HotkeyBridge::instance();
}

// Returns false when the bridge refused the combination or the controller went away during a wait.
// Clearing the hotkey always unregisters, and it counts as success.
QCoro::Task<bool> AppController::setHotkey(std::optional<Hotkey> value) {
    QPointer<AppController> self(this);
    HotkeyBridge& bridge = _hotkeyBridge();
    const std::optional<Hotkey> previous = _settings.hotkey;
    if (!value) {
        co_await bridge.unregister();
    } else {
        const bool accepted = co_await bridge.registerHotkey(*value);
        if (!self)
            co_return false;
        if (!accepted) {
            // The native side dropped the old combination before trying the new one.
            if (previous)
                co_await bridge.registerHotkey(*previous);
            co_return false;
        }
    }
    if (!self)
        co_return false;
    Settings next = _settings;
    next.hotkey = value;
    co_await applySettings(std::move(next));
    co_return true;
}

QCoro::Task<void> AppController::_registerStoredHotkey() {
    if (!_settings.hotkey)
        co_return;
    const Hotkey stored = *_settings.hotkey;
    co_await _hotkeyBridge().registerHotkey(stored);
}
