#pragma once

// A private X server (Xvfb) for one test: it picks a free display number itself and reports it, so
// parallel tests never collide. `display()` is empty when Xvfb is not installed or did not start.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <memory>

#include "run_task.h"

class XvfbServer {
public:
    XvfbServer() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;
        _process = std::make_unique<QProcess>();
        _process->setProcessChannelMode(QProcess::SeparateChannels);
        // -displayfd 1: Xvfb chooses a free display and prints its number once it accepts clients.
        _process->start(program,
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"),
                         // Quick auto-repeat, so a held key repeats within a test's patience.
                         QStringLiteral("-ardelay"), QStringLiteral("150"), QStringLiteral("-arinterval"),
                         QStringLiteral("30")});
        if (!_process->waitForStarted(5000))
            return;
        QByteArray out;
        test_support::waitUntil(
            [&] {
                out += _process->readAllStandardOutput();
                return out.contains('\n') || _process->state() == QProcess::NotRunning;
            },
            std::chrono::seconds(15));
        const QByteArray number = out.trimmed();
        if (!number.isEmpty())
            _display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XvfbServer() {
        if (_process) {
            _process->terminate();
            if (!_process->waitForFinished(3000))
                _process->kill();
            _process->waitForFinished(3000);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const QString& display() const { return _display; }

private:
    std::unique_ptr<QProcess> _process;
    QString _display;
};
