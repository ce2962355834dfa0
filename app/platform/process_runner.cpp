/*
 * Provides the QProcess-based runner of outside tools as one shared instance. run starts the
 * program with separate output channels in read-only mode and waits for it to leave the Starting
 * state. It then waits for the process to finish within what remains of the time limit and kills
 * it on overrun. The result records whether the program started, timed out or crashed, along with
 * its exit code and all captured output.
 */
#include "platform/process_runner.h"

#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include "platform/signal_wait.h"

namespace {

class QProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds timeout) override {
        ProcessResult result;
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setInputChannelMode(QProcess::ManagedInputChannel);
        const auto started = std::chrono::steady_clock::now();
        bool sawStart = false;
        // The flag is a local of the coroutine frame; the connection ends with the process, which
        // the frame owns as well.
        QObject::connect(process.get(), &QProcess::started, process.get(), [&sawStart] { sawStart = true; });
        process->start(program, arguments, QIODevice::ReadOnly);
        // A program that cannot be started leaves the Starting state at once (towards NotRunning);
        // waiting for "started" alone would sit out the whole time limit.
        while (process->state() == QProcess::Starting) {
            // A state wait that runs out the time limit leaves sawStart false, so a hung start is
            // killed and reported as not started.
            if (!co_await SignalWait(process.get(), &QProcess::stateChanged, timeout))
                break;
        }
        if (!sawStart) {
            process->kill();
            co_return result;
        }
        result.started = true;
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // The finish wait gets only the time that is left, at least 1 ms: with a 5000 ms limit and
        // 300 ms spent starting, it gets 4700 ms.
        const auto left = std::max(std::chrono::milliseconds(1), timeout - spent);
        if (process->state() != QProcess::NotRunning && !co_await qCoro(*process).waitForFinished(left)) {
            result.timedOut = true;
            process->kill();
            // After the kill, up to one more second is allowed for the process to end before its
            // output is read.
            co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(1000));
        } else {
            result.crashed = process->exitStatus() == QProcess::CrashExit;
            result.exitCode = process->exitCode();
        }
        result.standardOutput = process->readAllStandardOutput();
        result.standardError = process->readAllStandardError();
        co_return result;
    }
};

} // namespace

std::shared_ptr<ProcessRunner> ProcessRunner::system() {
    static auto runner = std::make_shared<QProcessRunner>();
    return runner;
}
