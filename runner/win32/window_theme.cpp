/*
 * Matches the main window's frame to the user's colour settings and gives it the executable's
 * icon. The light-or-dark choice is read from the per-user registry value on each call,
 * applyTitleBarTheme sets the DWM dark-mode attribute from it, and isColourChange recognises the
 * two messages after which the caller should apply the theme again.
 */
#include "window_theme.h"

#include <dwmapi.h>
#include <string>
#include <tuple>

namespace karvi_win32 {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later).
constexpr DWORD immersiveDarkModeAttribute = 20;
} // namespace

std::optional<bool> appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    // Any non-zero DWORD counts as light; 0 means dark.
    return value != 0;
}

void applyTitleBarTheme(HWND window) {
    const std::optional<bool> light = appsUseLightTheme();
    if (!light || !window)
        return;
    // The attribute takes a BOOL: TRUE asks for a dark frame, FALSE for a light one.
    const BOOL dark = *light ? FALSE : TRUE;
    DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &dark, sizeof(dark));
}

void applyApplicationIcon(HWND window) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Each tuple names the WM_SETICON slot and the system metrics of its size, so both icons are
    // loaded at the size the system draws them.
    for (const auto& [which, width, height] :
         {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}, std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
        // A shared icon: the system frees it, never the caller.
        HANDLE icon = LoadImageW(instance, MAKEINTRESOURCEW(applicationIconId), IMAGE_ICON,
                                 GetSystemMetrics(width), GetSystemMetrics(height), LR_SHARED);
        if (icon)
            SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
}

bool isColourChange(UINT message, LPARAM lParam) {
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        return true;
    // Switching between light and dark apps is announced as a change of "ImmersiveColorSet".
    if (message == WM_SETTINGCHANGE && lParam) {
        const auto* area = reinterpret_cast<const wchar_t*>(lParam);
        // lParam names the changed area; the comparison is exact, case included.
        return std::wstring(area) == L"ImmersiveColorSet";
    }
    return false;
}

} // namespace karvi_win32
