/*
 * Loads wininet.dll for this call only and frees it afterwards, whether or not the function was
 * found.
 */
#include "wininet_refresh.h"

#include <windows.h>

namespace karvi_win32 {

void refreshWinInetSettings() {
    using InternetSetOptionWFn = BOOL(WINAPI*)(void*, DWORD, void*, DWORD);
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return;
    auto setOption = reinterpret_cast<InternetSetOptionWFn>(
        reinterpret_cast<void*>(GetProcAddress(wininet, "InternetSetOptionW")));
    if (setOption) {
        constexpr DWORD settingsChanged = 39; // INTERNET_OPTION_SETTINGS_CHANGED
        constexpr DWORD refresh = 37;         // INTERNET_OPTION_REFRESH
        // The settings change is announced first, then the refresh is requested, so the refresh
        // sees the new settings.
        setOption(nullptr, settingsChanged, nullptr, 0);
        setOption(nullptr, refresh, nullptr, 0);
    }
    FreeLibrary(wininet);
}

} // namespace karvi_win32
