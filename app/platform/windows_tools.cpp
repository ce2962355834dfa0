/*
 * Builds absolute paths to System32 tools from one Windows folder, read once per process.
 */
#include "platform/windows_tools.h"

#ifdef Q_OS_WIN
#include "platform/win32/windows_folder.h"
#endif

namespace WindowsTools {

namespace {

QString inSystem32(const QString& relative) {
    return systemRoot() + QStringLiteral("\\System32\\") + relative;
}

} // namespace

QString systemRoot() {
#ifdef Q_OS_WIN
    // Computed on first use and cached for the life of the process. An unreadable folder falls
    // back to the usual default.
    static const QString folder = [] {
        const QString reported = QString::fromStdWString(karvi_win32::windowsFolder());
        return reported.isEmpty() ? QStringLiteral("C:\\Windows") : reported;
    }();
    return folder;
#else
    // Non-Windows builds always get the fixed path, so the path strings stay predictable under
    // test.
    return QStringLiteral("C:\\Windows");
#endif
}

QString reg() {
    return inSystem32(QStringLiteral("reg.exe"));
}

QString schtasks() {
    return inSystem32(QStringLiteral("schtasks.exe"));
}

QString taskkill() {
    return inSystem32(QStringLiteral("taskkill.exe"));
}

QString powershell() {
    return inSystem32(QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe"));
}

} // namespace WindowsTools
