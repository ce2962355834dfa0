/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion calls in two passes, one to measure
 * the output and one to fill it. Empty input, input longer than INT_MAX units and any invalid
 * sequence (rejected by the ERR_INVALID_CHARS flags) all give an empty string, so an empty result
 * stands for each of these cases.
 */
#include "text_encoding.h"

#include <climits>
#include <windows.h>

namespace karvi_win32 {

std::wstring wideFromUtf8(const std::string& text) {
    // The conversion calls take int lengths, hence the INT_MAX limit.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    // A second count that differs from the first is treated as a failure rather than returning a
    // partly filled string.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), needed) != needed)
        return {};
    return out;
}

std::string utf8FromWide(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), needed, nullptr,
                            nullptr) != needed)
        return {};
    return out;
}

} // namespace karvi_win32
