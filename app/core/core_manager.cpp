/*
 * Runs one child core process per manager and tracks which start launched it. A start ends the
 * previous core, clears a stale one named in the data directory's pid file, copies geodata,
 * launches the program and writes its pid. It then polls the local controller until it answers
 * and, when asked, until TUN reports enabled. `_generation` is bumped by every start and stop, so
 * an awaiting start that finds it changed throws CoreStartCancelled. Output from both channels is
 * split into log lines. An unexpected exit is recorded per run and passed to onExit, while
 * `_endProcess` ends a core on purpose and emits `_processEnded` once its last lines are logged.
 */
#include "core/core_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <csignal>
#include <nlohmann/json.hpp>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

#include "core/core_console.h"
#include "core/local_http.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/json_reader.h"
#include "platform/process_runner.h"
#include "platform/signal_wait.h"

namespace {

// start writes this file and `_endProcess` removes it; killStale reads the same name in the same
// directory.
QString pidFilePath(const QString& dataDir) {
    return QDir(dataDir).filePath(QStringLiteral("core.pid"));
}

// An empty secret adds no header at all, so the request goes out without authorization.
LocalHttp::Headers authHeaders(const QString& secret) {
    LocalHttp::Headers headers;
    if (!secret.isEmpty())
        headers.append({QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + secret.toUtf8()});
    return headers;
}

} // namespace

// Missing collaborators fall back to the system process runner and the wall clock, so tests can
// inject their own while a default-built manager works on the real machine.
CoreManager::CoreManager(CoreManagerOptions options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options)) {
    if (!_options.processRunner)
        _options.processRunner = ProcessRunner::system();
    if (!_options.clock)
        _options.clock = &Clock::system();
}

CoreManager::~CoreManager() {
    if (_process) {
        // Last resort at shutdown: nothing may outlive the manager, and no event loop may be left.
        _process->disconnect(this);
        _process->kill();
        _process->waitForFinished(1000);
    }
    _closeLog();
}

// Allocated once and never deleted, so this instance's destructor does not run at program exit.
CoreManager& CoreManager::instance() {
    static CoreManager* manager = new CoreManager();
    return *manager;
}

QString CoreManager::coreExecutableName() {
#ifdef Q_OS_WIN
    return QStringLiteral("mihomo.exe");
#else
    return QStringLiteral("mihomo");
#endif
}

// Candidates are tried in order and the first existing regular file wins; empty entries (unset
// variable, empty dataDir) are skipped. For example, with the variable unset and only
// exeDir/core/<name> present, the third candidate is returned.
std::optional<QString> CoreManager::resolveCorePath(const QString& dataDir) const {
    const QString exeDir =
        _options.executableDir.isEmpty() ? QCoreApplication::applicationDirPath() : _options.executableDir;
    const QString name = coreExecutableName();
    const QStringList candidates{
        qEnvironmentVariable("KARVI_CORE_PATH"),
        QDir(exeDir).filePath(name),
        QDir(exeDir).filePath(QStringLiteral("core/") + name),
        dataDir.isEmpty() ? QString() : QDir(dataDir).filePath(name),
    };
    for (const QString& candidate : candidates)
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile())
            return candidate;
    return std::nullopt;
}

// A file is copied only when it ships beside the executable and the data directory's copy is
// missing, older, or of a different size; a newer copy of the same size is left alone.
void CoreManager::_ensureGeoData(const QString& dataDir) const {
    const QString exeDir =
        _options.executableDir.isEmpty() ? QCoreApplication::applicationDirPath() : _options.executableDir;
    for (const char* name : {"geoip.metadb", "country.mmdb", "geoip.dat", "geosite.dat"}) {
        const QFileInfo source(QDir(exeDir).filePath(QLatin1String(name)));
        if (!source.isFile())
            continue;
        const QString targetPath = QDir(dataDir).filePath(QLatin1String(name));
        const QFileInfo target(targetPath);
        const bool current = target.isFile() && target.lastModified() >= source.lastModified() &&
                             target.size() == source.size();
        if (current)
            continue;
        // A failed copy never leaves a torn file for the core; the copy is the user's alone. A
        // failure is tried again at the next start.
        copyFileAtomically(source.filePath(), targetPath);
    }
}

QCoro::Task<void> CoreManager::start(QString profilePath, QString controller, QString corePath,
                                     QString dataDir, QString secret, StartFlags flags) {
    // Every await below may resume after the manager is gone, so members are touched only while
    // this guard is set.
    QPointer<CoreManager> self(this);
    // One core at a time: this start owns the core until a stop or a newer start takes over, and
    // then it ends without touching what the other one does.
    const quint64 run = ++_generation;
    // Example: a start holding run 5 is awaiting health when stop bumps `_generation` to 6; on
    // resumption takenOver is true and the start throws instead of acting.
    const auto takenOver = [&] { return !self || _generation != run; };
    co_await _endProcess();
    // Another stop's `_endProcess` may still be ending an older core; this waits for its
    // `_processEnded`, each wait bounded by stopGrace plus six seconds.
    while (self && _ending)
        co_await SignalWait(this, &CoreManager::_processEnded, _options.stopGrace + std::chrono::seconds(6));
    if (takenOver())
        throw CoreStartCancelled();
    co_await killStale(dataDir);
    if (takenOver())
        throw CoreStartCancelled();
    _ensureGeoData(dataDir);
    // Cleared so lines from a previous core cannot feed this start's failure detail or TUN check.
    recentLines.clear();
    errorLines.clear();
    tunLines.clear();
    _pendingOut.clear();
    _pendingErr.clear();
    _openLog(dataDir, QStringLiteral("启动内核（") +
                          (flags.forTest ? QStringLiteral("测速") : QStringLiteral("连接")) +
                          (flags.requireTun ? QStringLiteral("，TUN") : QString()) + QStringLiteral("）"));

    auto owned = std::make_unique<QProcess>();
    QProcess* p = owned.get();
    p->setProgram(corePath);
    p->setArguments({QStringLiteral("-d"), dataDir, QStringLiteral("-f"), profilePath});
    p->setProcessChannelMode(QProcess::SeparateChannels);
    CoreConsole::prepare(*p);
    // Handlers capture the raw pointer so `_onFinished` can tell whether the finished process is
    // still the current one.
    connect(p, &QProcess::readyReadStandardOutput, this,
            [this, p] { _takeOutput(p, QProcess::StandardOutput, false); });
    connect(p, &QProcess::readyReadStandardError, this,
            [this, p] { _takeOutput(p, QProcess::StandardError, false); });
    connect(p, &QProcess::finished, this,
            [this, p](int code, QProcess::ExitStatus status) { _onFinished(p, code, status); });
    // Stored before the launch so an immediate exit already finds it in `_process` and is
    // attributed to this run.
    _process = std::move(owned);
    _processRun = run;
    coreDataDir = dataDir;

    // The process may end (and its object be released) while the start is awaited.
    QPointer<QProcess> guard(p);
    // Polled rather than awaited on the started signal: a program that cannot be started never sends
    // it, it only leaves the Starting state.
    p->start(QIODevice::ReadOnly);
    while (self && guard && guard->state() == QProcess::Starting)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (takenOver())
        throw CoreStartCancelled(); // whoever took over stops the process launched here
    const bool started = guard && guard->error() != QProcess::FailedToStart;
    if (!started) {
        const QString error = guard ? guard->errorString() : QStringLiteral("the core could not be started");
        // Released only if still held here; if `_onFinished` already released it, nothing is left
        // to clean up.
        if (guard && _process.get() == p) {
            p->disconnect(this);
            _process.release()->deleteLater();
            _processRun = 0;
        }
        _closeLog();
        throw CoreException(error);
    }
    // Write errors are ignored; a missing pid file only means killStale cannot find this core
    // later.
    if (guard && guard->processId() > 0) {
        QString ignored;
        writeFileAtomically(pidFilePath(dataDir), QByteArray::number(guard->processId()), &ignored);
    }

    // On this path the process has started; health decides whether the start succeeds or the core
    // is stopped.
    const bool healthy = co_await _waitHealthy(guard, controller, secret);
    if (takenOver())
        throw CoreStartCancelled();
    if (!healthy) {
        const QString detail = _failureDetail();
        _marker(QStringLiteral("内核没有就绪"));
        co_await _endProcess(); // this start's own process, if it has not exited by itself
        throw CoreException(QStringLiteral("core failed to start:\n") + detail);
    }

    if (flags.requireTun) {
        auto failure = co_await _waitTun(guard, controller, secret);
        if (takenOver())
            throw CoreStartCancelled();
        if (failure) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(_options.tunTimeout).count();
            _marker(QStringLiteral("TUN 没有就绪") +
                    (failure->timedOut ? QStringLiteral("（等了 %1 秒）").arg(seconds) : QString()));
            co_await _endProcess();
            throw *failure;
        }
    }
}

// Run 0 never matches, and only the most recent self-exit is kept, so an older run gets none once
// another core has exited.
std::optional<CoreExit> CoreManager::exitOf(quint64 run) const {
    if (run == 0 || run != _exitedRun)
        return std::nullopt;
    return _exited;
}

QCoro::Task<bool> CoreManager::_waitHealthy(QPointer<QProcess> process, QString controller, QString secret) {
    QPointer<CoreManager> self(this);
    auto client = LocalHttp::makeClient();
    // The attempt limit fills both remaining limits, so one probe that connects but stays silent
    // is abandoned after it.
    const LocalHttp::Limits limits{_options.healthConnectTimeout, _options.healthAttemptLimit,
                                   _options.healthAttemptLimit};
    const auto poll = _options.pollInterval;
    const auto budget = _options.healthBudget;
    const QUrl url(QStringLiteral("http://") + controller + QStringLiteral("/version"));
    // Only as long as the process this start launched is the running core.
    const auto alive = [&] { return self && process && _process.get() == process.data(); };
    QElapsedTimer watch;
    watch.start();
    // With the default 20000 ms budget and 300 ms poll, refused connections allow roughly 66
    // probes before giving up.
    while (alive() && watch.elapsed() < budget.count()) {
        try {
            const auto reply = co_await LocalHttp::send(client, "GET", url, authHeaders(secret), {}, limits);
            // Checked again because the process may have exited while the request was awaited.
            if (reply.status == 200 && alive())
                co_return true;
        } catch (const ControllerException&) {
            // Not answering yet.
        }
        if (!alive())
            co_return false;
        co_await QCoro::sleepFor(poll);
    }
    co_return false;
}

// The failure is returned as a value, not thrown; none means TUN is up or the manager is gone.
QCoro::Task<std::optional<TunStartException>> CoreManager::_waitTun(QPointer<QProcess> process,
                                                                    QString controller, QString secret) {
    QPointer<CoreManager> self(this);
    auto client = LocalHttp::makeClient();
    const LocalHttp::Limits limits{_options.healthConnectTimeout, _options.tunResponseLimit,
                                   _options.tunResponseLimit};
    const auto poll = _options.pollInterval;
    const auto budget = _options.tunTimeout;
    const QUrl url(QStringLiteral("http://") + controller + QStringLiteral("/configs"));
    const auto alive = [&] { return self && process && _process.get() == process.data(); };
    QElapsedTimer watch;
    watch.start();
    while (alive() && watch.elapsed() < budget.count()) {
        QStringList reported;
        // Error lines from the TUN output are checked before each probe, so a reported TUN error
        // ends the wait at once with timedOut false.
        for (const QString& line : std::as_const(tunLines))
            if (isErrorLine(line))
                reported.append(line);
        if (!reported.isEmpty())
            co_return TunStartException(reported.join(QLatin1Char('\n')), false);
        try {
            const auto reply = co_await LocalHttp::send(client, "GET", url, authHeaders(secret), {}, limits);
            // Only a reply whose JSON shows TUN enabled counts; a 200 with TUN still off keeps
            // polling.
            if (reply.status == 200 && tunEnabledIn(reply.body) && alive())
                co_return std::nullopt;
        } catch (const ControllerException&) {
            // Not answering yet.
        }
        if (!alive())
            break;
        co_await QCoro::sleepFor(poll);
    }
    // When the manager is gone, none is returned, and start sees takenOver and throws
    // CoreStartCancelled.
    if (!self)
        co_return std::nullopt;
    // Still alive means the budget ran out (timedOut true); otherwise the process died and its
    // failure detail is reported.
    if (alive())
        co_return TunStartException(tunLines.join(QLatin1Char('\n')), true);
    co_return TunStartException(_failureDetail(), false);
}

// Any parse or shape mismatch yields false; for example, {"tun":{"enable":"true"}} is false
// because the value is a string, not a boolean.
bool CoreManager::tunEnabledIn(const QByteArray& body) {
    const auto parsed = JsonReader::parse<nlohmann::json>(body);
    if (!parsed || !parsed->is_object())
        return false;
    const auto tun = parsed->find("tun");
    if (tun == parsed->end() || !tun->is_object())
        return false;
    const auto enable = tun->find("enable");
    return enable != tun->end() && enable->is_boolean() && enable->get<bool>();
}

void CoreManager::_takeOutput(QProcess* process, QProcess::ProcessChannel channel, bool flushPartial) {
    QByteArray& pending = channel == QProcess::StandardOutput ? _pendingOut : _pendingErr;
    process->setReadChannel(channel);
    pending += process->readAll();
    qsizetype from = 0;
    // Example: pending "abc\r\ndef" logs "abc" with the carriage return chopped, and keeps "def"
    // until a newline arrives or a flush.
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', from)) {
        QByteArray line = pending.mid(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        from = end + 1;
        _appendLog(QString::fromUtf8(line));
    }
    // Consumed bytes are removed once after the loop rather than per line.
    pending.remove(0, from);
    // Used at exit, so a last line without a trailing newline still reaches the log.
    if (flushPartial && !pending.isEmpty()) {
        _appendLog(QString::fromUtf8(pending));
        pending.clear();
    }
}

QString CoreManager::exitHint(int code) {
    static const QString crash =
        QStringLiteral("（内核崩溃：多为杀毒软件拦截，或内核与本机 CPU "
                       "不兼容；请把本程序加入杀毒软件信任后重试，仍不行请更新客户端）");
    static const QString cpu = QStringLiteral("（本机 CPU 不支持该内核的指令集，请更新客户端）");
    static const QString components = QStringLiteral("（系统缺少组件或版本过旧，需要 Windows 10 及以上）");
    // Windows status codes arrive as negative signed 32-bit exit codes, so they are compared in
    // that form.
    switch (code) {
    case -1073741819: // 0xC0000005 access violation
        return crash;
    case -1073741795: // 0xC000001D illegal instruction
        return cpu;
    case -1073741515: // 0xC0000135 DLL not found
    case -1073741511: // 0xC0000139 entry point not found
        return components;
    default:
        break;
    }
#ifndef Q_OS_WIN
    // A core ended by a signal reports 128 + the signal number.
    if (code == 128 + SIGSEGV)
        return crash;
    if (code == 128 + SIGILL)
        return cpu;
#endif
    return QString();
}

QString CoreManager::signalName(int signal) {
    static const struct {
        int number;
        const char* name;
    } names[] = {
#ifndef Q_OS_WIN
        {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGKILL, "SIGKILL"}, {SIGPIPE, "SIGPIPE"},
        {SIGBUS, "SIGBUS"},   {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
#endif
        {SIGINT, "SIGINT"},   {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"},
        {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"},
    };
    // Entries are searched in order; an unlisted number falls back, such as 34 giving "SIG34".
    for (const auto& entry : names)
        if (entry.number == signal)
            return QString::fromLatin1(entry.name);
    return QStringLiteral("SIG") + QString::number(signal);
}

void CoreManager::_onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status) {
    // Final output is drained before the identity check, so lines from a stopped or replaced
    // process are still read.
    _takeOutput(process, QProcess::StandardOutput, true);
    _takeOutput(process, QProcess::StandardError, true);
    if (_process.get() != process)
        return; // stopped on purpose or replaced by a newer core
    int code = exitCode;
    int signal = 0;
#ifndef Q_OS_WIN
    // On POSIX systems a crash exit carries the signal number.
    if (status == QProcess::CrashExit) {
        // On POSIX a crash exit carries the signal number; it is reshaped as 128 + signal to match
        // exitHint. For example, SIGKILL (9) gives signal 9 and code 137.
        signal = exitCode;
        code = 128 + exitCode;
    }
#else
    Q_UNUSED(status);
#endif
    process->disconnect(this);
    // Deferred deletion, because this runs inside the process's own finished signal and must not
    // destroy its sender.
    _process.release()->deleteLater();
    const QString hint = exitHint(code);
    // Zeroing `_processRun` makes currentRun 0, while the exit is kept under that run for exitOf.
    _exitedRun = std::exchange(_processRun, 0);
    _exited = CoreExit{code, hint, signal};
    _appendLog(QStringLiteral("core exited with code ") + QString::number(code) + hint);
    _closeLog();
    if (onExit)
        onExit(code, hint);
}

QCoro::Task<void> CoreManager::stop() {
    // Bumping the generation makes a pending start see takenOver when it next resumes.
    ++_generation; // a start in progress is taken over: it ends without a failure of its own
    co_await _endProcess();
}

QCoro::Task<void> CoreManager::_endProcess() {
    QPointer<CoreManager> self(this);
    // Taking the process out of `_process` first means `_onFinished` sees a mismatch and reports
    // no unexpected exit.
    std::unique_ptr<QProcess> p = std::move(_process);
    _processRun = 0;
    if (!p) {
        // A stop still ending its process closes the log once that process's last lines are in.
        if (!_ending)
            _closeLog();
        co_return;
    }
    // Copied before awaiting, since a newer start may change coreDataDir meanwhile.
    const std::optional<QString> dataDir = coreDataDir;
    _ending = true;
    // Graceful stop first, waiting up to stopGrace; only then kill, with a further wait of up to
    // five seconds.
    if (p->state() != QProcess::NotRunning) {
        CoreConsole::requestStop(*p);
        bool ended = co_await qCoro(*p).waitForFinished(_options.stopGrace);
        if (!ended && p->state() != QProcess::NotRunning) {
            p->kill();
            co_await qCoro(*p).waitForFinished(std::chrono::milliseconds(5000));
        }
    }
    if (dataDir)
        QFile::remove(pidFilePath(*dataDir));
    // If the manager was destroyed during the waits, no member is touched, but the process object
    // is still deleted later.
    if (self) {
        _takeOutput(p.get(), QProcess::StandardOutput, true);
        _takeOutput(p.get(), QProcess::StandardError, true);
        p->disconnect(self.data());
        _closeLog();
        _ending = false;
        // Wakes a start waiting in its `_ending` loop.
        emit _processEnded();
    }
    p.release()->deleteLater();
}
