// Finding and ending a core that an earlier run of the application left behind.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <qcoro/qcorotimer.h>

#include "core/core_command_line.h"
#include "core/core_manager.h"
#include "platform/process_runner.h"
#include "platform/windows_tools.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
// The process is gone, or is a zombie waiting for its parent.
bool posixProcessEnded(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}
#endif

} // namespace

QCoro::Task<void> CoreManager::killStale(QString dataDir) {
    QPointer<CoreManager> self(this);
    // While this manager runs a core for the directory, the pid file names that core: nothing there
    // is stale, and the file stays.
    const auto ownCoreRuns = [&] { return !self || (_process && coreDataDir == dataDir); };
    if (ownCoreRuns())
        co_return;
    const QString pidPath = QDir(dataDir).filePath(QStringLiteral("core.pid"));
    QFile file(pidPath);
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 pid = QString::fromUtf8(file.readAll()).trimmed().toLongLong(&ok);
        file.close();
        if (ok && pid > 0 && co_await _isOurCore(pid, dataDir)) {
            if (!self || (_process && _process->processId() == pid))
                co_return;
            co_await _endStale(pid);
            if (!self)
                co_return;
        }
    }
    if (!ownCoreRuns())
        QFile::remove(pidPath);
}

QCoro::Task<bool> CoreManager::_isOurCore(qint64 pid, QString dataDir) {
    // Ours: started from the core this client runs, on exactly this data directory. A program that
    // merely mentions "mihomo" or a similar folder somewhere in its command line is not.
    const std::optional<QString> corePath = resolveCorePath(dataDir);
    if (!corePath)
        co_return false;
    if (_options.staleStrategy == CoreManagerOptions::StaleStrategy::windows) {
        auto runner = _options.processRunner;
        const QString command =
            QStringLiteral("(Get-CimInstance Win32_Process -Filter \"ProcessId=%1\").CommandLine").arg(pid);
        QStringList arguments;
        arguments << QStringLiteral("-NoProfile") << QStringLiteral("-Command") << command;
        const ProcessResult result =
            co_await runner->run(WindowsTools::powershell(), arguments, _options.identityCheckTimeout);
        if (!result.succeeded())
            co_return false;
        const QStringList commandLine =
            CoreCommandLine::splitWindows(QString::fromUtf8(result.standardOutput));
        co_return CoreCommandLine::isCore(commandLine, *corePath, dataDir, Qt::CaseInsensitive);
    }
    // POSIX: the argument vector of the live process.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        co_return false;
    const QStringList commandLine = CoreCommandLine::splitProc(cmdline.readAll());
    co_return CoreCommandLine::isCore(commandLine, *corePath, dataDir, Qt::CaseSensitive);
}

QCoro::Task<void> CoreManager::_endStale(qint64 pid) {
    if (_options.staleStrategy == CoreManagerOptions::StaleStrategy::windows) {
        auto runner = _options.processRunner;
        // The process and its children, forcibly; the result is not checked.
        QStringList arguments;
        arguments << QStringLiteral("/PID") << QString::number(pid) << QStringLiteral("/T")
                  << QStringLiteral("/F");
        co_await runner->run(WindowsTools::taskkill(), arguments, _options.staleKillTimeout);
        co_return;
    }
#ifndef Q_OS_WIN
    const auto grace = _options.stopGrace;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!posixProcessEnded(pid) && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!posixProcessEnded(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}
