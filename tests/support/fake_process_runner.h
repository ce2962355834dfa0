#pragma once

#include <QList>
#include <deque>

#include "platform/process_runner.h"

// Stands in for the system's tools: records every call (program and argument vector) and answers
// from scripted results. A script matches a call when the program is equal and the call's arguments
// begin with the script's argument prefix; the most recently added matching script answers. A
// script with several results hands them out in order and repeats the last one. Calls no script
// matches answer "could not be started".
class FakeProcessRunner : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
        std::chrono::milliseconds timeout;
    };

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds timeout) override;

    // Answers calls of `program` whose arguments begin with `argumentPrefix`. With a delay the answer
    // comes after that much (event-loop) time; a delay beyond the call's limit answers timed out.
    void on(const QString& program, const QStringList& argumentPrefix, ProcessResult result,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void onSequence(const QString& program, const QStringList& argumentPrefix, QList<ProcessResult> results);

    // Calls of one program, in order.
    QList<Call> callsOf(const QString& program) const;

    // Ready-made results.
    static ProcessResult exited(int code, const QByteArray& out = {}, const QByteArray& err = {});
    static ProcessResult timedOut(const QByteArray& out = {});
    static ProcessResult notStarted();

    QList<Call> calls;

private:
    struct Script {
        QString program;
        QStringList prefix;
        std::deque<ProcessResult> results;
        std::chrono::milliseconds delay{0};
    };
    std::vector<Script> _scripts;
};
