/*
 * Answers ProcessRunner calls from scripts added by on and onSequence, recording each call first.
 * run matches scripts by program and argument prefix, hands out their queued results and may wait
 * on the event loop before answering.
 */
#include "fake_process_runner.h"

#include <qcoro/qcorotimer.h>

QCoro::Task<ProcessResult> FakeProcessRunner::run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds timeout) {
    calls.append({program, arguments, timeout});
    // Searching newest first lets a later on() for the same program and prefix override an earlier
    // one.
    for (auto it = _scripts.rbegin(); it != _scripts.rend(); ++it) {
        if (it->program != program || arguments.mid(0, it->prefix.size()) != it->prefix)
            continue;
        ProcessResult result = it->results.front();
        // The last result is never popped, so it repeats for every later call; a script is never
        // empty because onSequence adds notStarted for an empty list.
        if (it->results.size() > 1)
            it->results.pop_front();
        const auto delay = it->delay;
        if (delay.count() > 0) {
            // Waits at most the call's timeout: a 5 s delay under a 2 s timeout waits 2 s, then
            // answers timed out instead.
            co_await QCoro::sleepFor(std::min(delay, timeout));
            if (delay > timeout)
                co_return timedOut();
        }
        co_return result;
    }
    co_return notStarted();
}

void FakeProcessRunner::on(const QString& program, const QStringList& argumentPrefix, ProcessResult result,
                           std::chrono::milliseconds delay) {
    _scripts.push_back({program, argumentPrefix, {std::move(result)}, delay});
}

void FakeProcessRunner::onSequence(const QString& program, const QStringList& argumentPrefix,
                                   QList<ProcessResult> results) {
    Script script{program, argumentPrefix, {}, std::chrono::milliseconds(0)};
    for (auto& r : results)
        script.results.push_back(std::move(r));
    if (script.results.empty())
        script.results.push_back(notStarted());
    _scripts.push_back(std::move(script));
}

QList<FakeProcessRunner::Call> FakeProcessRunner::callsOf(const QString& program) const {
    QList<Call> out;
    for (const auto& call : calls)
        if (call.program == program)
            out.append(call);
    return out;
}

ProcessResult FakeProcessRunner::exited(int code, const QByteArray& out, const QByteArray& err) {
    ProcessResult r;
    r.started = true;
    r.exitCode = code;
    r.standardOutput = out;
    r.standardError = err;
    return r;
}

ProcessResult FakeProcessRunner::timedOut(const QByteArray& out) {
    ProcessResult r;
    r.started = true;
    r.timedOut = true;
    r.standardOutput = out;
    return r;
}

ProcessResult FakeProcessRunner::notStarted() {
    return ProcessResult{};
}
