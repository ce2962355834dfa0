#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/errors.h"

class Clock;
class QFile;
class ProcessRunner;

// A core that could not be started or stopped being healthy; the message is readable.
class CoreException : public KarviException {
public:
    using KarviException::KarviException;
};

// TUN did not come up: the core reported a TUN error or died (timedOut false), or the wait ran out.
class TunStartException : public CoreException {
public:
    TunStartException(QString message, bool timedOut)
        : CoreException(std::move(message))
        , timedOut(timedOut) {}
    bool timedOut;
};

// A connect that needed TUN and could not have it (no rights to create the device, or the device did
// not come up): the same connection through the system proxy may still work.
class TunUnavailable : public CoreException {
public:
    using CoreException::CoreException;
};

// A start that a stop or a newer start took over before it was done; the core it launched, if
// any, was stopped by whoever took over. Not a failure of the core.
class CoreStartCancelled : public CoreException {
public:
    CoreStartCancelled()
        : CoreException(QStringLiteral("core start was cancelled")) {}
};

// How a started core ended by itself.
struct CoreExit {
    int code = 0;
    QString hint;
    int signal = 0; // the signal that ended it (not on Windows), else 0
};

// What the manager is built from; tests shorten the durations and point at their own folders.
struct CoreManagerOptions {
    // Where the geodata files and a core shipped beside the application are looked for; empty = the
    // directory of the running executable.
    QString executableDir;
    std::shared_ptr<ProcessRunner> processRunner; // empty = the real system
    Clock* clock = nullptr;                       // empty = the wall clock (marker lines)

    std::chrono::milliseconds pollInterval{300};
    std::chrono::milliseconds healthConnectTimeout{1000};
    // A single health probe that the controller accepts but never answers is given up after this.
    std::chrono::milliseconds healthAttemptLimit{3000};
    std::chrono::milliseconds healthBudget{20000};
    std::chrono::milliseconds tunTimeout{30000};
    std::chrono::milliseconds tunResponseLimit{3000};
    std::chrono::milliseconds stopGrace{3000};
    std::chrono::milliseconds identityCheckTimeout{8000};
    std::chrono::milliseconds staleKillTimeout{10000};

    // How a core left by an earlier run is recognised and ended: PowerShell + taskkill, or /proc +
    // signals. The default follows the platform; tests of the Windows logic pick it on Linux.
    enum class StaleStrategy { windows, posix };
    StaleStrategy staleStrategy =
#ifdef Q_OS_WIN
        StaleStrategy::windows;
#else
        StaleStrategy::posix;
#endif
};

struct CoreStartFlags {
    bool forTest = false;    // only changes the wording of the log marker
    bool requireTun = false; // also wait until the core reports TUN enabled
};

// Owns the proxy core's child process: finds it, ends a stale one, copies geodata, starts it, keeps
// its output and log, waits for its controller (and TUN), stops it and reports an unexpected exit.
class CoreManager : public QObject {
    Q_OBJECT
public:
    using StartFlags = CoreStartFlags;

    static constexpr qsizetype maxRecentLines = 50;
    static constexpr qsizetype maxErrorLines = 20;
    static constexpr qsizetype maxTunLines = 12;
    static constexpr qint64 logRotateBytes = 262144;
    static constexpr qint64 logTailBytes = 98304;

    explicit CoreManager(CoreManagerOptions options = {}, QObject* parent = nullptr);
    ~CoreManager() override;

    // The process-wide manager of the real machine.
    static CoreManager& instance();

    // "mihomo.exe" on Windows, "mihomo" elsewhere.
    static QString coreExecutableName();
    // KARVI_CORE_PATH, then beside the executable, its "core" folder, the data directory.
    std::optional<QString> resolveCorePath(const QString& dataDir) const;

    // Returns once the core answers (and TUN is up when required); `currentRun()` read right after it
    // returns names the process this start launched. Raises CoreException or TunStartException
    // otherwise, with the core stopped, and CoreStartCancelled when a stop or a newer start took over
    // meanwhile.
    QCoro::Task<void> start(QString profilePath, QString controller, QString corePath, QString dataDir,
                            QString secret, StartFlags flags = {});
    // Stops the current core, if any, and closes the log; a start in progress is cancelled. Never
    // raises.
    QCoro::Task<void> stop();
    // The token of the running core's process (which start launched it), 0 when none runs.
    quint64 currentRun() const { return _process ? _processRun : 0; }
    // Whether the process of this run is still the running core (not stopped, replaced or exited).
    bool isRunning(quint64 run) const { return run != 0 && currentRun() == run; }
    // Code and hint, when the process of this run exited by itself; none otherwise.
    std::optional<CoreExit> exitOf(quint64 run) const;
    // How the last core that ended by itself ended.
    const CoreExit& lastExit() const { return _exited; }
    // Ends a core that an earlier run left for this data directory. Never raises.
    QCoro::Task<void> killStale(QString dataDir);

    // Writes a marker line (scrubbed) to the open log.
    void note(const QString& text);
    static QString logFilePath(const QString& dataDir);
    // The tail of the rotated log and of the current one, oldest first, without a partial first line.
    QStringList readLogTail(const QString& dataDir);

    static bool isErrorLine(const QString& line);
    static QString messagesOf(const QString& text);
    static bool tunEnabledIn(const QByteArray& body);
    // The hint shown with an exit code: crash, CPU or missing-component wording, else "".
    static QString exitHint(int code);
    // The usual name of a POSIX signal ("SIGKILL"), else "SIG" and its number.
    static QString signalName(int signal);
    // "2024-03-01 09:05:07 +08:00" in the time's own offset.
    static QString _stamp(const QDateTime& time);

    // The running core, or none.
    QProcess* process() const { return _process.get(); }
    bool isLogOpen() const { return _logSink != nullptr; }
    std::optional<QString> coreDataDir;
    QStringList recentLines;
    QStringList errorLines;
    QStringList tunLines;
    std::function<void(int code, QString hint)> onExit;

    QString _failureDetail() const;
    void _appendLog(const QString& line);

private:
    void _ensureGeoData(const QString& dataDir) const;
    void _openLog(const QString& dataDir, const QString& text);
    void _closeLog();
    void _writeLogLine(const QString& line);
    void _marker(const QString& text);
    // Ends the current process, if any, and closes the log once its last lines are in.
    QCoro::Task<void> _endProcess();
    QCoro::Task<bool> _waitHealthy(QPointer<QProcess> process, QString controller, QString secret);
    QCoro::Task<std::optional<TunStartException>> _waitTun(QPointer<QProcess> process, QString controller,
                                                           QString secret);
    QCoro::Task<bool> _isOurCore(qint64 pid, QString dataDir);
    QCoro::Task<void> _endStale(qint64 pid);
    void _takeOutput(QProcess* process, QProcess::ProcessChannel channel, bool flushPartial);
    void _onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status);

signals:
    // A stop has ended its process and written its last lines.
    void _processEnded();

private:
    CoreManagerOptions _options;
    std::unique_ptr<QProcess> _process;
    // Bumped by every start and stop: a start that finds it changed has been taken over.
    quint64 _generation = 0;
    quint64 _processRun = 0; // the start (generation) that launched _process
    bool _ending = false;    // a stop is still ending its process
    quint64 _exitedRun = 0;  // the last run whose process exited by itself, and how
    CoreExit _exited;
    std::unique_ptr<QFile> _logSink;
    QByteArray _pendingOut;
    QByteArray _pendingErr;
};
