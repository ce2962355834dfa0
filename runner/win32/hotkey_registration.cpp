/*
 * Wraps RegisterHotKey and UnregisterHotKey under the single id `hotkeyId`, so each registration
 * replaces the previous combination and WM_HOTKEY messages can be matched to it.
 */
#include "hotkey_registration.h"

namespace karvi_win32 {

bool registerHotkey(HWND window, unsigned int modifiers, unsigned int key) {
    unregisterHotkey(window);
    if (key == 0)
        return false;
    // Holding the keys must not repeat the press.
    return RegisterHotKey(window, hotkeyId, modifiers | MOD_NOREPEAT, key) != FALSE;
}

void unregisterHotkey(HWND window) {
    UnregisterHotKey(window, hotkeyId);
}

bool isHotkeyPress(UINT message, WPARAM wParam) {
    return message == WM_HOTKEY && wParam == static_cast<WPARAM>(hotkeyId);
}

} // namespace karvi_win32
