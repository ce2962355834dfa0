#pragma once

#include <string>

namespace karvi_win32 {

// UTF-8 -> UTF-16; text that is not valid UTF-8 gives "".
std::wstring wideFromUtf8(const std::string& text);
// UTF-16 -> UTF-8; text that is not valid UTF-16 (a lone surrogate) gives "".
std::string utf8FromWide(const std::wstring& text);

} // namespace karvi_win32
