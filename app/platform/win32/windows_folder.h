#pragma once

#include <string>

namespace karvi_win32 {

// The Windows folder (what %SystemRoot% names, "C:\Windows" on most machines) as the system reports
// it, without a trailing backslash; empty when it cannot be read. Unlike the environment variable,
// it cannot be changed by whoever starts the process.
std::wstring windowsFolder();

} // namespace karvi_win32
