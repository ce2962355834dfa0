#pragma once

namespace karvi_win32 {

// Whether the process runs with administrator rights: shell32's IsUserAnAdmin, bound at run time.
// A missing library or function counts as elevated, so a TUN connect is attempted and the core
// reports its own failure.
bool isUserAnAdmin();

} // namespace karvi_win32
