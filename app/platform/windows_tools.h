#pragma once

#include <QString>

// Full paths of the Windows tools the client runs. A bare name would be looked up through the
// search path, where a program planted in the working directory or in an earlier PATH folder (a
// "reg.exe" beside a downloaded file) would run instead.
namespace WindowsTools {

// The Windows folder (what %SystemRoot% names), as the system reports it; "C:\Windows" when it
// cannot be read, and on other platforms, where the Windows logic runs only under test.
QString systemRoot();

QString reg();        // <Windows folder>\System32\reg.exe
QString schtasks();   // <Windows folder>\System32\schtasks.exe
QString taskkill();   // <Windows folder>\System32\taskkill.exe
QString powershell(); // <Windows folder>\System32\WindowsPowerShell\v1.0\powershell.exe

} // namespace WindowsTools
