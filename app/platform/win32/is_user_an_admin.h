#pragma once

namespace karvi_win32 {

// Whether the process runs with administrator rights: shell32's IsUserAnAdmin, bound at run time.
// A missing library or function counts as not elevated.
bool isUserAnAdmin();

} // namespace karvi_win32
