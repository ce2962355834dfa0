/*
 * Keeps a logon task in Windows Task Scheduler by running schtasks with a time limit. Enabling
 * writes an XML definition as UTF-16LE into the temporary folder, creates the task from it with /F
 * and then removes the file. Disabling deletes the task. ensureCurrent reads the task back as XML
 * and recreates it when it starts another executable or lacks the current settings. Failures of
 * create and delete become exceptions carrying schtasks' own text, while ensureCurrent swallows
 * every error.
 */
#include "desktop/windows_auto_start.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/windows_tools.h"

using namespace std::chrono_literals;

namespace {

// schtasks answers in well under a second; a hung Task Scheduler service must not hang the caller.
constexpr auto schtasksTimeLimit = 20s;

QString taskNameText() {
    return QString::fromLatin1(WindowsAutoStart::taskName);
}

// What schtasks printed: UTF-16LE when it says so (a byte-order mark, or the zero high byte of a
// first ASCII character), else text in the console's code page.
QString decodeOutput(const QByteArray& bytes) {
    const bool bom = bytes.startsWith("\xFF\xFE");
    // A first ASCII character in UTF-16LE has a zero second byte: "E" is 45 00, so the output is
    // read as UTF-16 even without a byte-order mark.
    if (bom || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0)) {
        const QByteArray body = bom ? bytes.mid(2) : bytes;
        QString text;
        text.reserve(body.size() / 2);
        // A trailing odd byte is dropped.
        for (qsizetype i = 0; i + 1 < body.size(); i += 2)
            text += QChar(
                static_cast<char16_t>(static_cast<uchar>(body[i]) | (static_cast<uchar>(body[i + 1]) << 8)));
        return text;
    }
    return QString::fromLocal8Bit(bytes);
}

// The tool's own words, trimmed.
QString outputText(const QByteArray& bytes) {
    return decodeOutput(bytes).trimmed();
}

// What the task definition's text holds for an escaped value (the five predefined entities).
QString xmlUnescape(QString text) {
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // "&amp;" goes last, so "&amp;lt;" turns into the text "&lt;" and not into "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// A failed create or delete: "schtasks: " + what the tool printed (its error text, else its output).
KarviException schtasksFailure(const ProcessResult& result) {
    // A program that never ran has no output to quote.
    if (!result.started)
        return KarviException(QStringLiteral("schtasks: cannot be started"));
    QString output = outputText(result.standardError);
    if (output.isEmpty())
        output = outputText(result.standardOutput);
    // The time-out is named only when the tool printed nothing.
    if (output.isEmpty() && result.timedOut)
        output = QStringLiteral("no answer in time");
    return KarviException(QStringLiteral("schtasks: ") + output);
}

// The folder of a Windows path: "C:\Apps\Karvi" for "C:\Apps\Karvi\tovra_lite.exe", "C:\" for a
// program at the root of a drive.
QString parentDirectory(const QString& path) {
    // Forward slashes are accepted: "C:/Apps/x.exe" gives "C:\Apps".
    const QString native = QString(path).replace(u'/', u'\\');
    const qsizetype slash = native.lastIndexOf(u'\\');
    // A bare file name has no folder, so the working directory comes out empty.
    if (slash < 0)
        return QString();
    // At a drive root the backslash is kept: "C:\x.exe" gives "C:\" and not "C:", which would name
    // the drive's current folder.
    if (slash == 2 && native.at(1) == u':')
        return native.left(3);
    return native.left(slash);
}

} // namespace

WindowsAutoStart::Options WindowsAutoStart::Options::system() {
    Options options;
    options.executable = AutoStart::runningExecutable();
    options.tempDir = QDir::toNativeSeparators(QDir::tempPath());
    options.environment = [](const char* name) { return qEnvironmentVariable(name); };
    return options;
}

WindowsAutoStart::WindowsAutoStart(std::shared_ptr<ProcessRunner> runner, Options options)
    : _runner(std::move(runner))
    , _options(std::move(options)) {
    // Without a reader every variable is empty, so taskUser gives ".\" followed by nothing.
    if (!_options.environment)
        _options.environment = [](const char*) { return QString(); };
}

QString WindowsAutoStart::definitionPath() const {
    return QDir::toNativeSeparators(QDir(_options.tempDir).filePath(QString::fromLatin1(definitionFileName)));
}

QString WindowsAutoStart::taskUser() const {
    QString domain = _options.environment("USERDOMAIN");
    // "." names the local machine when no domain is set.
    if (domain.isEmpty())
        domain = QStringLiteral(".");
    return domain + u'\\' + _options.environment("USERNAME");
}

QString WindowsAutoStart::_xmlEscape(const QString& text) {
    QString out = text;
    // "&" goes first, so the entities added afterwards are not escaped a second time.
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

QByteArray WindowsAutoStart::_utf16le(const QString& text) {
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    // The byte-order mark matches encoding="UTF-16" in the definition's declaration.
    bytes.append('\xFF').append('\xFE');
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        bytes.append(static_cast<char>(value & 0xFF));
        // Code units, low byte first: a character outside the BMP is written as its two
        // surrogates.
        bytes.append(static_cast<char>(value >> 8));
    }
    return bytes;
}

bool WindowsAutoStart::_samePath(const QString& a, const QString& b) {
    // "C:/Apps/X.EXE" and "c:\apps\x.exe" compare equal.
    const auto normal = [](QString path) { return path.replace(u'/', u'\\').toLower(); };
    return normal(a) == normal(b);
}

// The user, command, folder and description are escaped before insertion; the autostart argument
// is inserted as it stands.
QString WindowsAutoStart::_taskXml(const QString& executable) const {
    const QString user = _xmlEscape(taskUser());
    const QString command = _xmlEscape(executable);
    const QString directory = _xmlEscape(parentDirectory(executable));
    const QString description = _xmlEscape(taskNameText() + QStringLiteral(" autostart"));

    // ExecutionTimeLimit PT0S and DisallowStartIfOnBatteries false are the two markers
    // _hasOurSettings looks for, so changing them marks every existing task stale.
    const QStringList lines{
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-16"?>)"),
        QStringLiteral(
            R"(<Task version="1.4" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)"),
        QStringLiteral("  <RegistrationInfo>"),
        QStringLiteral("    <Description>") + description + QStringLiteral("</Description>"),
        QStringLiteral("  </RegistrationInfo>"),
        QStringLiteral("  <Triggers>"),
        QStringLiteral("    <LogonTrigger>"),
        QStringLiteral("      <Enabled>true</Enabled>"),
        QStringLiteral("      <UserId>") + user + QStringLiteral("</UserId>"),
        QStringLiteral("    </LogonTrigger>"),
        QStringLiteral("  </Triggers>"),
        QStringLiteral("  <Principals>"),
        QStringLiteral(R"(    <Principal id="Author">)"),
        QStringLiteral("      <UserId>") + user + QStringLiteral("</UserId>"),
        QStringLiteral("      <LogonType>InteractiveToken</LogonType>"),
        QStringLiteral("      <RunLevel>HighestAvailable</RunLevel>"),
        QStringLiteral("    </Principal>"),
        QStringLiteral("  </Principals>"),
        QStringLiteral("  <Settings>"),
        QStringLiteral("    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"),
        QStringLiteral("    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"),
        QStringLiteral("    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"),
        QStringLiteral("    <AllowHardTerminate>false</AllowHardTerminate>"),
        QStringLiteral("    <StartWhenAvailable>true</StartWhenAvailable>"),
        QStringLiteral("    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>"),
        QStringLiteral("    <AllowStartOnDemand>true</AllowStartOnDemand>"),
        QStringLiteral("    <Enabled>true</Enabled>"),
        QStringLiteral("    <Hidden>false</Hidden>"),
        QStringLiteral("    <RunOnlyIfIdle>false</RunOnlyIfIdle>"),
        QStringLiteral("    <WakeToRun>false</WakeToRun>"),
        QStringLiteral("    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"),
        QStringLiteral("    <Priority>5</Priority>"),
        QStringLiteral("  </Settings>"),
        QStringLiteral(R"(  <Actions Context="Author">)"),
        QStringLiteral("    <Exec>"),
        QStringLiteral("      <Command>") + command + QStringLiteral("</Command>"),
        QStringLiteral("      <Arguments>") + QString::fromLatin1(autostartArgument) +
            QStringLiteral("</Arguments>"),
        QStringLiteral("      <WorkingDirectory>") + directory + QStringLiteral("</WorkingDirectory>"),
        QStringLiteral("    </Exec>"),
        QStringLiteral("  </Actions>"),
        QStringLiteral("</Task>"),
    };
    // The text ends with a newline after </Task>.
    return lines.join(u'\n') + u'\n';
}

QCoro::Task<ProcessResult> WindowsAutoStart::_schtasks(QStringList arguments) {
    const QString program = WindowsTools::schtasks();
    // The run is bounded by schtasksTimeLimit.
    co_return co_await _runner->run(program, std::move(arguments), schtasksTimeLimit);
}

QCoro::Task<bool> WindowsAutoStart::isEnabled() {
    const QStringList arguments{QStringLiteral("/Query"), QStringLiteral("/TN"), taskNameText()};
    const ProcessResult result = co_await _schtasks(arguments);
    // A task that cannot be queried, for any reason, reads as off.
    co_return result.succeeded();
}

QCoro::Task<void> WindowsAutoStart::setEnabled(bool enabled) {
    if (enabled)
        co_await _create();
    else
        co_await _delete();
}

QCoro::Task<void> WindowsAutoStart::_create() {
    const QString path = definitionPath();
    QString writeError;
    // The definition is written atomically; a write failure throws before schtasks runs.
    if (!writeFileAtomically(path, _utf16le(_taskXml(_options.executable)), &writeError))
        throw KarviException(QStringLiteral("schtasks: cannot write the task definition: ") + writeError);
    const QStringList arguments{
        QStringLiteral("/Create"), QStringLiteral("/TN"), taskNameText(), QStringLiteral("/XML"), path,
        QStringLiteral("/F")};
    const ProcessResult result = co_await _schtasks(arguments);
    // The definition exists only for the moment of creation, whatever became of it.
    QFile::remove(path);
    // The throw comes after the removal, so a failed create leaves no definition file behind.
    if (!result.succeeded())
        throw schtasksFailure(result);
}

QCoro::Task<void> WindowsAutoStart::_delete() {
    const QStringList arguments{QStringLiteral("/Delete"), QStringLiteral("/TN"), taskNameText(),
                                QStringLiteral("/F")};
    const ProcessResult result = co_await _schtasks(arguments);
    // Any result that is not a success throws, with schtasks' own words.
    if (!result.succeeded())
        throw schtasksFailure(result);
}

QCoro::Task<std::optional<QString>> WindowsAutoStart::taskExePath() {
    const QStringList arguments{QStringLiteral("/Query"), QStringLiteral("/TN"), taskNameText(),
                                QStringLiteral("/XML")};
    const ProcessResult result = co_await _schtasks(arguments);
    if (!result.succeeded())
        co_return std::nullopt;
    // Optional quotes around the path are left out of the capture: <Command>"C:\A
    // b\x.exe"</Command> captures C:\A b\x.exe.
    static const QRegularExpression command(QStringLiteral(R"re(<Command>\s*"?([^"<]+?)"?\s*</Command>)re"));
    // Decoded like any schtasks output, since the XML may come as UTF-16.
    const auto match = command.match(decodeOutput(result.standardOutput));
    if (!match.hasMatch())
        co_return std::nullopt;
    // The definition holds the path XML-escaped ("&" is "&amp;"): compare the path itself.
    const QString path = xmlUnescape(match.captured(1).trimmed());
    // A command element holding only spaces counts as no path.
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<bool> WindowsAutoStart::_hasOurSettings() {
    const QStringList arguments{QStringLiteral("/Query"), QStringLiteral("/TN"), taskNameText(),
                                QStringLiteral("/XML")};
    const ProcessResult result = co_await _schtasks(arguments);
    // The exit code is not examined here; a failed query has no definition text, so it gives false
    // below.
    if (!result.started || result.timedOut)
        co_return false;
    const QString text = decodeOutput(result.standardOutput);
    // Both markers of the current definition must be present; a task without them is treated as
    // stale and recreated.
    co_return text.contains(QStringLiteral("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>")) &&
        text.contains(QStringLiteral("<DisallowStartIfOnBatteries>false"));
}

QCoro::Task<void> WindowsAutoStart::ensureCurrent() {
    try {
        const bool enabled = co_await isEnabled();
        if (!enabled)
            co_return;
        const std::optional<QString> current = co_await taskExePath();
        // Stale when the task's command cannot be read or names another executable.
        bool stale = !current || !_samePath(*current, _options.executable);
        if (!stale) {
            // Checked only when the path matches, saving a query when the task is recreated
            // anyway.
            const bool ours = co_await _hasOurSettings();
            stale = !ours;
        }
        // Recreated with /F, keeping the task's name.
        if (stale)
            co_await _create();
    } catch (...) {
        // A repair that fails is tried again at the next start.
    }
}
