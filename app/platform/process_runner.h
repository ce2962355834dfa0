#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

// What became of one run of an outside tool.
struct ProcessResult {
    bool started = false;  // the program could be started at all
    bool timedOut = false; // it ran past its time limit and was killed
    bool crashed = false;  // it ended abnormally (signal, access violation)
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    // Started, finished in time and exited with code 0.
    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// Runs outside tools (reg, schtasks, taskkill, powershell, gsettings ...): a program and an argument
// vector, never a shell string, always with a time limit.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                           std::chrono::milliseconds timeout) = 0;

    // The runner of the real system, built on QProcess.
    static std::shared_ptr<ProcessRunner> system();
};
