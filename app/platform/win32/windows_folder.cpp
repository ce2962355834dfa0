/*
 * Asks the system for the Windows folder, trimming trailing separators.
 */
#include "windows_folder.h"

#include <windows.h>

namespace karvi_win32 {

std::wstring windowsFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    // A return larger than the buffer is the size needed, not a path.
    if (length == 0 || length > MAX_PATH)
        return std::wstring();
    std::wstring folder(buffer, length);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

} // namespace karvi_win32
