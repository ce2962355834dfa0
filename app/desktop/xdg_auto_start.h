#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "desktop/auto_start.h"

// Logon autostart on Linux desktops: an XDG autostart entry "karvi.desktop" in the user's
// autostart folder whose Exec line starts the executable with "--autostart".
class XdgAutoStart : public AutoStart {
public:
    // `directory`: the autostart folder; `executable`: the program the entry starts.
    XdgAutoStart(QString directory, QString executable);

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> setEnabled(bool enabled) override;
    QCoro::Task<void> ensureCurrent() override;

    // The user's autostart folder: the configuration folder ($XDG_CONFIG_HOME, else ~/.config) +
    // "/autostart".
    static QString defaultDirectory();
    static constexpr const char* fileName = "karvi.desktop";
    QString entryPath() const;

    // The entry this client writes.
    QByteArray entryText() const;
    // The Exec value for a command line: each argument quoted where needed (the program, at
    // `program`, always) and escaped as a desktop entry string.
    static QString execValue(const QStringList& command, qsizetype program = 0);
    // Where the program is in an Exec command line: the first argument, or the first after an
    // "env" with its settings (VAR=value) and options. The size of `command` when there is none.
    static qsizetype programIndex(const QStringList& command);
    // The command line an Exec value stands for; none when it is malformed.
    static std::optional<QStringList> parseExec(const QString& value);

private:
    struct Entry;
    // The existing entry, none when there is no file; an unreadable or garbled one has no values.
    std::optional<Entry> _read() const;
    // The entry's text; none when it is missing, not a file, too large or unreadable.
    std::optional<QString> _readText() const;
    bool _write() const;
    bool _isThisProgram(const QString& program) const;

    QString _directory;
    QString _executable;
};
