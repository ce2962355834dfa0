#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "desktop/auto_start.h"
#include "platform/process_runner.h"

// Logon autostart through a Task Scheduler task "Karvi Client", created from an XML definition and
// queried and deleted with schtasks.exe (run by its full System32 path).
class WindowsAutoStart : public AutoStart {
public:
    struct Options {
        QString executable; // the program the task starts (with "--autostart")
        QString tempDir;    // where the definition file is written for the moment of creation
        std::function<QString(const char*)> environment; // reads an environment variable ("" when unset)

        // The running executable, the system's temporary folder and the process environment.
        static Options system();
    };

    WindowsAutoStart(std::shared_ptr<ProcessRunner> runner, Options options);

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> setEnabled(bool enabled) override;
    QCoro::Task<void> ensureCurrent() override;

    // The executable the task starts; none when there is no task or it cannot be read.
    QCoro::Task<std::optional<QString>> taskExePath();
    // The task carries the settings of the current definition (no time limit, battery allowed).
    QCoro::Task<bool> _hasOurSettings();

    static constexpr const char* taskName = "Karvi Client";
    static constexpr const char* definitionFileName = "karvi_autostart.xml";

    // The temporary definition file: the temporary folder + "\" + "karvi_autostart.xml".
    QString definitionPath() const;
    // The task's user: USERDOMAIN (or ".") + "\" + USERNAME.
    QString taskUser() const;
    // The task definition (Task Scheduler schema 1.4) starting `executable` with "--autostart".
    QString _taskXml(const QString& executable) const;

    // Equal paths up to separators ("/" or "\") and letter case.
    static bool _samePath(const QString& a, const QString& b);
    static QString _xmlEscape(const QString& text);
    // FF FE, then each UTF-16 code unit low byte first.
    static QByteArray _utf16le(const QString& text);

private:
    QCoro::Task<ProcessResult> _schtasks(QStringList arguments);
    QCoro::Task<void> _create();
    QCoro::Task<void> _delete();

    std::shared_ptr<ProcessRunner> _runner;
    Options _options;
};
