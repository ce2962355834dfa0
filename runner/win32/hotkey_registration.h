#pragma once

#include <windows.h>

namespace karvi_win32 {

// The one system-wide hotkey of the application, registered on the main window under this id.
constexpr int hotkeyId = 1;

// Replaces the window's hotkey: whatever was registered under `hotkeyId` is unregistered first;
// then, unless `key` is 0, `key` with `modifiers` (MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8)
// is registered, with MOD_NOREPEAT so that holding the keys reports one press. True when Windows
// registered it; false for key 0 and when the combination is refused (owned by another program).
bool registerHotkey(HWND window, unsigned int modifiers, unsigned int key);
void unregisterHotkey(HWND window);

// The message is a press of the application's hotkey.
bool isHotkeyPress(UINT message, WPARAM wParam);

} // namespace karvi_win32
