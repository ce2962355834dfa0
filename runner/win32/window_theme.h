#pragma once

#include <optional>
#include <windows.h>

namespace karvi_win32 {

// Whether applications should use the light theme (the user's "AppsUseLightTheme" setting); none
// when the setting cannot be read.
std::optional<bool> appsUseLightTheme();

// Gives the window a dark title bar when applications use the dark theme, a light one otherwise;
// changes nothing when the setting cannot be read.
void applyTitleBarTheme(HWND window);

// The group icon resource of the executable: its icon, the runner window's class icon and the
// main window's title-bar and taskbar icon.
constexpr int applicationIconId = 101;

// Gives the window the application icon (large and small) from the executable's resources.
void applyApplicationIcon(HWND window);

// The message tells that the colour settings changed (re-apply the title-bar theme).
bool isColourChange(UINT message, LPARAM lParam);

} // namespace karvi_win32
