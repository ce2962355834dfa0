#pragma once

#include <QString>
#include <QStringList>

// Recognising a core process by its command line: the program it was started from and the data
// directory it was given, compared whole, never as substrings of the text.
namespace CoreCommandLine {

// The argument vector of a Windows command line, split as the Microsoft C runtime splits it (the
// program name up to its closing quote; then blanks separate, quotes group, backslashes escape only
// before a quote).
QStringList splitWindows(const QString& commandLine);

// The argument vector of /proc/<pid>/cmdline: NUL-separated, in the local 8-bit encoding.
QStringList splitProc(const QByteArray& cmdline);

// Whether `arguments` is the core at `corePath` started on `dataDir` exactly as CoreManager starts it
// ("<core> -d <dataDir> -f <profile>"). Paths are compared after cleaning and with either separator;
// Windows paths without regard to case.
bool isCore(const QStringList& arguments, const QString& corePath, const QString& dataDir,
            Qt::CaseSensitivity pathCase);

} // namespace CoreCommandLine
