#pragma once

namespace karvi_win32 {

// Tells WinInet that the Internet Settings changed (option 39), then to refresh (option 37), so
// running programs pick up a new system proxy. wininet.dll is bound at run time; a missing library
// or function is ignored, and so are the return values.
void refreshWinInetSettings();

} // namespace karvi_win32
