/*
 * Picks this platform's logon start and gives the running executable's path with native
 * separators. Windows gets the scheduled-task form built with the runner. Other platforms get an
 * XDG entry in the default directory, and the runner goes unused.
 */
#include "desktop/auto_start.h"

#include <QCoreApplication>
#include <QDir>

#include "desktop/windows_auto_start.h"
#include "desktop/xdg_auto_start.h"

QString AutoStart::runningExecutable() {
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

std::shared_ptr<AutoStart> AutoStart::forPlatform(std::shared_ptr<ProcessRunner> runner) {
#ifdef Q_OS_WIN
    return std::make_shared<WindowsAutoStart>(std::move(runner), WindowsAutoStart::Options::system());
#else
    Q_UNUSED(runner);
    return std::make_shared<XdgAutoStart>(XdgAutoStart::defaultDirectory(), runningExecutable());
#endif
}
