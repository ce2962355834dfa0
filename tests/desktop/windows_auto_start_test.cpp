// The scheduled-task form of logon autostart, driven through a fake schtasks.
#include <QFile>
#include <gtest/gtest.h>

#include "desktop/windows_auto_start.h"
#include "fake_process_runner.h"
#include "platform/errors.h"
#include "platform/windows_tools.h"
#include "run_task.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

// The path contains a blank, so commands must survive spaces. The expected working directory is
// this path up to its last backslash.
const QString exe = QStringLiteral("C:\\Program Files\\Karvi\\tovra_lite.exe");

// The name every schtasks call targets through /TN.
QString taskName() {
    return QStringLiteral("Karvi Client");
}
// The query test expects isEnabled and taskExePath together to issue exactly query() followed by
// queryXml().
QStringList query() {
    return {QStringLiteral("/Query"), QStringLiteral("/TN"), taskName()};
}
// Appends to a copy returned by query(), so query() itself stays unchanged.
QStringList queryXml() {
    return query() << QStringLiteral("/XML");
}

// Reads the definition file at the moment schtasks is asked to create the task, as schtasks would.
class CapturingRunner : public FakeProcessRunner {
public:
    // The definition file is deleted once schtasks returns, so reading it afterwards would find
    // nothing; this override snapshots it during the /Create call. The call is then passed on to
    // the base, so the canned rules and the call log still apply.
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds timeout) override {
        // indexOf gives -1 when /XML is absent, and that skips the capture. If /XML is the last
        // argument, value(xml + 1) is empty and the open fails.
        const qsizetype xml = arguments.indexOf(QStringLiteral("/XML"));
        if (arguments.value(0) == QStringLiteral("/Create") && xml >= 0) {
            QFile file(arguments.value(xml + 1));
            // The "<missing>" marker makes the byte checks fail visibly when the file could not be
            // read.
            definition = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        }
        co_return co_await FakeProcessRunner::run(std::move(program), std::move(arguments), timeout);
    }
    // Holds the last captured definition. It stays empty until a /Create carrying /XML runs.
    QByteArray definition;
};

// Gives each case a fresh temp folder, environment and runner. make() reads the fields as they
// stand at call time, so a case changes env or executable before calling it.
struct Fixture {
    TempDataDir temp;
    // The UserId is built from these two variables as domain, backslash, name, for example
    // OFFICE\ana.
    QMap<QString, QString> env{{QStringLiteral("USERDOMAIN"), QStringLiteral("OFFICE")},
                               {QStringLiteral("USERNAME"), QStringLiteral("ana")}};
    std::shared_ptr<CapturingRunner> runner = std::make_shared<CapturingRunner>();
    QString executable = exe;

    WindowsAutoStart make() {
        WindowsAutoStart::Options options;
        options.executable = executable;
        options.tempDir = temp.path();
        // Looks names up in the map, so an unset variable reads as an empty string. The lambda
        // captures this, so the fixture must outlive the object it builds.
        options.environment = [this](const char* name) { return env.value(QString::fromLatin1(name)); };
        return WindowsAutoStart(runner, options);
    }
    // Rules match schtasks calls by argument prefix.
    void on(const QStringList& prefix, ProcessResult result) {
        runner->on(WindowsTools::schtasks(), prefix, std::move(result));
    }
    // Flattens the call log into argument lists and checks each call's program on the way.
    QList<QStringList> calls() const {
        QList<QStringList> out;
        for (const auto& call : runner->calls) {
            EXPECT_EQ(call.program, WindowsTools::schtasks()); // never a bare name found through PATH
            out << call.arguments;
        }
        return out;
    }
    // True once any /Create was attempted, whatever its result.
    bool created() const {
        return std::any_of(runner->calls.begin(), runner->calls.end(),
                           [](const auto& c) { return c.arguments.value(0) == QStringLiteral("/Create"); });
    }
};

// The text of a definition file: FF FE, then UTF-16LE.
QString decode(const QByteArray& bytes) {
    // Starts at byte 2 to skip the mark and pairs bytes low byte first into code units. A trailing
    // odd byte is dropped, and a surrogate pair stays as two units.
    QString text;
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
        text += QChar(
            static_cast<char16_t>(static_cast<uchar>(bytes[i]) | (static_cast<uchar>(bytes[i + 1]) << 8)));
    return text;
}

// What "schtasks /Query /XML" prints for a task starting `command`.
QByteArray queriedTask(const QString& commandElement, bool ourSettings = true) {
    // Builds the XML with CRLF line ends and a UTF-16 declaration, but returns it in the local
    // 8-bit encoding. One query case re-encodes it with _utf16le to cover that form as well.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.4\">\r\n"
                                 "  <Settings>\r\n");
    // ourSettings picks either the two settings the definition writes (no stop on batteries, PT0S
    // for no time limit) or other values. ensureCurrent treats the other values as stale.
    if (ourSettings)
        xml += QStringLiteral("    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
                              "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n");
    else
        xml += QStringLiteral("    <DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>\r\n"
                              "    <ExecutionTimeLimit>PT72H</ExecutionTimeLimit>\r\n");
    // The command element is spliced in as given, so cases can supply padded, escaped or absent
    // commands.
    xml += QStringLiteral("  </Settings>\r\n  <Actions Context=\"Author\">\r\n    <Exec>\r\n") +
           commandElement +
           QStringLiteral(
               "\r\n      <Arguments>--autostart</Arguments>\r\n    </Exec>\r\n  </Actions>\r\n</Task>\r\n");
    return xml.toLocal8Bit();
}

TEST(WindowsAutoStart, CreateWritesTheDefinitionRunsSchtasksAndRemovesTheFile) {
    Fixture f;
    // Only /Create is stubbed, and calls() would show any other schtasks call.
    f.on({QStringLiteral("/Create")},
         FakeProcessRunner::exited(0, "SUCCESS: The scheduled task was created.\r\n"));
    auto autoStart = f.make();
    runTask(autoStart.setEnabled(true));

    // The path is read after the run, and the file at that path must already be gone.
    const QString path = autoStart.definitionPath();
    EXPECT_TRUE(path.startsWith(f.temp.path()) && path.endsWith(QStringLiteral("karvi_autostart.xml")));
    // One call only: /Create with /XML naming the definition file and /F, which replaces an
    // existing task of the same name.
    EXPECT_EQ(f.calls(), (QList<QStringList>{{QStringLiteral("/Create"), QStringLiteral("/TN"), taskName(),
                                              QStringLiteral("/XML"), path, QStringLiteral("/F")}}));
    EXPECT_FALSE(QFile::exists(path));

    const QByteArray& bytes = f.runner->definition;
    ASSERT_GT(bytes.size(), 2);
    // The file must open with the byte-order mark FF FE.
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE"));
    const QString text = decode(bytes);
    EXPECT_FALSE(text.contains(QChar(0xFEFF))); // one byte-order mark, at the start only
    // Lines end in a bare LF, and the text ends with one.
    EXPECT_FALSE(text.contains(u'\r'));
    EXPECT_TRUE(text.endsWith(u'\n'));
    // chopped drops the final newline, so split leaves no empty trailing element. The count of 41
    // fixes the template's layout, which makes the indexes below exact positions.
    const QStringList lines = text.chopped(1).split(u'\n');
    ASSERT_EQ(lines.size(), 41);
    EXPECT_EQ(lines[0], QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
    EXPECT_EQ(lines[1],
              QStringLiteral(
                  "<Task version=\"1.4\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"));
    EXPECT_EQ(lines[3], QStringLiteral("    <Description>Karvi Client autostart</Description>"));
    // The same UserId appears at index 8 and at index 13.
    EXPECT_EQ(lines[8], QStringLiteral("      <UserId>OFFICE\\ana</UserId>"));
    EXPECT_EQ(lines[13], QStringLiteral("      <UserId>OFFICE\\ana</UserId>"));
    EXPECT_EQ(lines[15], QStringLiteral("      <RunLevel>HighestAvailable</RunLevel>"));
    // PT0S means no execution time limit, so the scheduler never stops the program after a while.
    EXPECT_EQ(lines[30], QStringLiteral("    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"));
    EXPECT_EQ(lines[35], QStringLiteral("      <Command>C:\\Program Files\\Karvi\\tovra_lite.exe</Command>"));
    EXPECT_EQ(lines[36], QStringLiteral("      <Arguments>--autostart</Arguments>"));
    // The working directory is the executable's folder: the command minus its last component.
    EXPECT_EQ(lines[37],
              QStringLiteral("      <WorkingDirectory>C:\\Program Files\\Karvi</WorkingDirectory>"));
    EXPECT_EQ(lines[40], QStringLiteral("</Task>"));
}

TEST(WindowsAutoStart, UserAndPathAreEscapedAndWrittenAsUtf16CodeUnits) {
    struct Case {
        const char* what;
        QMap<QString, QString> env;
        QString executable;
        QString userId;
        QString command;
        QString directory;
    };
    // Escaping and empty parts. Without USERDOMAIN the UserId is ".\" plus the name, and with
    // neither variable it is just ".\". &, <, > and the double quote are escaped, while the
    // apostrophe stays. A program at a drive root keeps the trailing backslash in its directory,
    // "C:\".
    const Case cases[] = {
        {"ampersand in domain and name",
         {{QStringLiteral("USERDOMAIN"), QStringLiteral("R&D")},
          {QStringLiteral("USERNAME"), QStringLiteral("Tom&Jerry")}},
         exe,
         QStringLiteral("R&amp;D\\Tom&amp;Jerry"),
         QStringLiteral("C:\\Program Files\\Karvi\\tovra_lite.exe"),
         QStringLiteral("C:\\Program Files\\Karvi")},
        {"no domain, non-Latin name",
         {{QStringLiteral("USERNAME"), QStringLiteral("李明 Müller")}},
         QStringLiteral("D:\\用户\\A&B\\tovra_lite.exe"),
         QStringLiteral(".\\李明 Müller"),
         QStringLiteral("D:\\用户\\A&amp;B\\tovra_lite.exe"),
         QStringLiteral("D:\\用户\\A&amp;B")},
        {"markup and quotes in the path, apostrophe kept",
         {{QStringLiteral("USERDOMAIN"), QStringLiteral("X")},
          {QStringLiteral("USERNAME"), QStringLiteral("o'neil")}},
         QStringLiteral("E:\\a<b>\\\"q\"\\tovra_lite.exe"),
         QStringLiteral("X\\o'neil"),
         QStringLiteral("E:\\a&lt;b&gt;\\&quot;q&quot;\\tovra_lite.exe"),
         QStringLiteral("E:\\a&lt;b&gt;\\&quot;q&quot;")},
        {"program at a drive's root, no user at all",
         {},
         QStringLiteral("C:\\tovra_lite.exe"),
         QStringLiteral(".\\"),
         QStringLiteral("C:\\tovra_lite.exe"),
         QStringLiteral("C:\\")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.env = c.env;
        f.executable = c.executable;
        f.on({QStringLiteral("/Create")}, FakeProcessRunner::exited(0));
        auto autoStart = f.make();
        runTask(autoStart.setEnabled(true));
        // Not chopped here: the trailing empty element only adds to the count, and no index above
        // 37 is read.
        const QStringList lines = decode(f.runner->definition).split(u'\n');
        ASSERT_GE(lines.size(), 38);
        EXPECT_EQ(lines[8], QStringLiteral("      <UserId>") + c.userId + QStringLiteral("</UserId>"));
        EXPECT_EQ(lines[13], lines[8]);
        EXPECT_EQ(lines[35], QStringLiteral("      <Command>") + c.command + QStringLiteral("</Command>"));
        EXPECT_EQ(lines[37], QStringLiteral("      <WorkingDirectory>") + c.directory +
                                 QStringLiteral("</WorkingDirectory>"));
    }
    // The code units themselves, low byte first: 李 is U+674E, ü is U+00FC.
    const QByteArray bytes = WindowsAutoStart::_utf16le(QStringLiteral("李ü"));
    EXPECT_EQ(bytes, QByteArray("\xFF\xFE\x4E\x67\xFC\x00", 6));
    // A character outside the BMP becomes a surrogate pair, each unit written low byte first after
    // the mark.
    EXPECT_EQ(WindowsAutoStart::_utf16le(QStringLiteral("😀")), QByteArray("\xFF\xFE\x3D\xD8\x00\xDE", 6));
    // An existing entity is escaped again, so "&lt;" becomes "&amp;lt;". The double quote becomes
    // &quot; and the apostrophe is left as is.
    EXPECT_EQ(WindowsAutoStart::_xmlEscape(QStringLiteral("&lt;'\"")), QStringLiteral("&amp;lt;'&quot;"));
}

TEST(WindowsAutoStart, CreateAndDeleteFailuresCarrySchtasksText) {
    struct Case {
        const char* what;
        bool enable;
        ProcessResult result;
        QString message;
    };
    // Each message is "schtasks: " plus the trimmed error text, or the trimmed standard output
    // when the error text is empty. A tool that cannot start and a timed-out run each get a fixed
    // phrase.
    const Case cases[] = {
        {"create refused, error text", true, FakeProcessRunner::exited(1, "", "ERROR: Access is denied.\r\n"),
         QStringLiteral("schtasks: ERROR: Access is denied.")},
        {"create refused, only output", true, FakeProcessRunner::exited(1, "  WARNING: bad XML\r\n"),
         QStringLiteral("schtasks: WARNING: bad XML")},
        {"create, tool missing", true, FakeProcessRunner::notStarted(),
         QStringLiteral("schtasks: cannot be started")},
        {"delete without a task", false,
         FakeProcessRunner::exited(1, "", "ERROR: The system cannot find the file specified.\r\n"),
         QStringLiteral("schtasks: ERROR: The system cannot find the file specified.")},
        {"delete, tool hung", false, FakeProcessRunner::timedOut(),
         QStringLiteral("schtasks: no answer in time")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Both verbs get the same result, so the enable and disable paths see the same failure.
        f.on({QStringLiteral("/Create")}, c.result);
        f.on({QStringLiteral("/Delete")}, c.result);
        auto autoStart = f.make();
        // runTask rethrows the exception, so reaching ADD_FAILURE means no error was raised.
        try {
            runTask(autoStart.setEnabled(c.enable));
            ADD_FAILURE() << "no error";
        } catch (const KarviException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        // A failed creation still removes the definition file.
        EXPECT_FALSE(QFile::exists(autoStart.definitionPath()));
        // No retry follows: each failure leaves exactly one call.
        ASSERT_EQ(f.calls().size(), 1);
        EXPECT_EQ(f.calls()[0].value(0), c.enable ? QStringLiteral("/Create") : QStringLiteral("/Delete"));
    }

    Fixture f;
    // The successful delete is /Delete /TN name /F; /F suppresses schtasks' confirmation prompt.
    f.on({QStringLiteral("/Delete")}, FakeProcessRunner::exited(0, "SUCCESS\r\n"));
    auto autoStart = f.make();
    runTask(autoStart.setEnabled(false));
    EXPECT_EQ(f.calls(), (QList<QStringList>{{QStringLiteral("/Delete"), QStringLiteral("/TN"), taskName(),
                                              QStringLiteral("/F")}}));
}

TEST(WindowsAutoStart, QueriesReportFalseOrNoneOnAnyFailure) {
    struct Case {
        const char* what;
        ProcessResult result;
        bool enabled;
        std::optional<QString> path;
    };
    const QString other = QStringLiteral("D:\\Old & Co\\tovra_lite.exe");
    // A zero exit counts as enabled even when the XML has no command. taskExePath trims blanks and
    // quotes and decodes entities, so "D:\Old &amp; Co\..." reads back as "D:\Old & Co\...". Any
    // nonzero exit, missing tool or timeout gives false and none without throwing.
    const Case cases[] = {
        {"plain command",
         FakeProcessRunner::exited(
             0, queriedTask(QStringLiteral("<Command>") + exe + QStringLiteral("</Command>"))),
         true, exe},
        {"quoted with blanks",
         FakeProcessRunner::exited(
             0, queriedTask(QStringLiteral("<Command> \"") + exe + QStringLiteral("\" </Command>"))),
         true, exe},
        {"escaped ampersand",
         FakeProcessRunner::exited(
             0, queriedTask(QStringLiteral("<Command>D:\\Old &amp; Co\\tovra_lite.exe</Command>"))),
         true, other},
        {"written as UTF-16",
         FakeProcessRunner::exited(
             0, WindowsAutoStart::_utf16le(QString::fromLocal8Bit(
                    queriedTask(QStringLiteral("<Command>") + exe + QStringLiteral("</Command>"))))),
         true, exe},
        {"no command", FakeProcessRunner::exited(0, queriedTask(QString())), true, std::nullopt},
        {"no task", FakeProcessRunner::exited(1, "", "ERROR: The system cannot find the file specified.\r\n"),
         false, std::nullopt},
        {"tool missing", FakeProcessRunner::notStarted(), false, std::nullopt},
        {"tool hung", FakeProcessRunner::timedOut(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // query() is a prefix of queryXml(), so this one rule answers both calls.
        f.on(query(), c.result);
        auto autoStart = f.make();
        EXPECT_EQ(runTask(autoStart.isEnabled()), c.enabled);
        EXPECT_EQ(runTask(autoStart.taskExePath()), c.path);
        // Both queries run even when the first one finds no task.
        EXPECT_EQ(f.calls(), (QList<QStringList>{query(), queryXml()}));
    }
}

TEST(WindowsAutoStart, EnsureCurrentRecreatesOnlyAStaleTask) {
    struct Case {
        const char* what;
        ProcessResult exists;
        ProcessResult xml;
        bool recreated;
    };
    // exists answers the plain /Query and xml answers its /XML form; recreated is whether a
    // /Create was attempted. Paths compare regardless of case and slash direction, so "c:/program
    // files/KARVI/Tovra_Lite.EXE" matches. Missing settings or an unreadable command force
    // re-creation, but a missing task never creates one.
    const Case cases[] = {
        {"same path with other separators and case", FakeProcessRunner::exited(0),
         FakeProcessRunner::exited(
             0, queriedTask(QStringLiteral("<Command>c:/program files/KARVI/Tovra_Lite.EXE</Command>"))),
         false},
        {"another folder", FakeProcessRunner::exited(0),
         FakeProcessRunner::exited(0,
                                   queriedTask(QStringLiteral("<Command>C:\\Old\\tovra_lite.exe</Command>"))),
         true},
        {"an older definition without our settings", FakeProcessRunner::exited(0),
         FakeProcessRunner::exited(
             0, queriedTask(QStringLiteral("<Command>") + exe + QStringLiteral("</Command>"), false)),
         true},
        {"a command that cannot be read", FakeProcessRunner::exited(0),
         FakeProcessRunner::exited(0, "garbage"), true},
        {"no task", FakeProcessRunner::exited(1), FakeProcessRunner::exited(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.on(query(), c.exists);
        // The XML call must get this answer rather than the plain query's empty one. Otherwise the
        // "same path" case would see no command and re-create the task.
        f.on(queryXml(), c.xml);
        f.on({QStringLiteral("/Create")}, FakeProcessRunner::exited(0));
        auto autoStart = f.make();
        runTask(autoStart.ensureCurrent());
        EXPECT_EQ(f.created(), c.recreated);
    }

    // A failing re-creation is swallowed.
    Fixture f;
    f.on(query(), FakeProcessRunner::exited(0));
    f.on(queryXml(),
         FakeProcessRunner::exited(0, queriedTask(QStringLiteral("<Command>C:\\Old\\x.exe</Command>"))));
    f.on({QStringLiteral("/Create")}, FakeProcessRunner::exited(1, "", "ERROR: Access is denied."));
    auto autoStart = f.make();
    // The refused /Create is attempted, yet ensureCurrent raises nothing.
    EXPECT_NO_THROW(runTask(autoStart.ensureCurrent()));
    EXPECT_TRUE(f.created());
}

} // namespace
