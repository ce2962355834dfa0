// The XDG autostart entry form of logon autostart.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "desktop/xdg_auto_start.h"
#include "platform/errors.h"
#include "run_task.h"
#include "temp_data_dir.h"

using test_support::runTask;

namespace {

// The path contains a blank, so the Exec value has to quote it.
const QString exe = QStringLiteral("/opt/Karvi App/tovra_lite");

// Returns the value of the first Exec= line anywhere in the text, ignoring groups, or an empty
// string when there is none.
QString execLine(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return QString();
}

// The autostart folder sits under a fresh temp folder and does not exist yet, so setEnabled has to
// create it.
struct Fixture {
    TempDataDir home;
    QString dir = home.filePath(QStringLiteral("config/autostart"));
    // Declared after dir, so it is constructed with the initialised path.
    XdgAutoStart autoStart{dir, exe};
    QString entry() const { return QDir(dir).filePath(QStringLiteral("karvi.desktop")); }
    // Creates the folder first, because cases plant content before the object under test runs. The
    // file is truncated, and it is closed when it leaves scope.
    void write(const QByteArray& content) const {
        QDir().mkpath(dir);
        QFile file(entry());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A missing or unreadable entry reads as empty bytes.
    QByteArray read() const {
        QFile file(entry());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST(XdgAutoStart, EnableWritesAnEntryStartingThisProgramHiddenAndDisableRemovesIt) {
    Fixture f;
    // With no entry yet, autostart reads as off.
    EXPECT_FALSE(runTask(f.autoStart.isEnabled()));
    runTask(f.autoStart.setEnabled(true)); // creates the missing folder too
    EXPECT_TRUE(runTask(f.autoStart.isEnabled()));
    const QByteArray entry = f.read();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // Exec holds the quoted path plus --autostart, and parseExec has to split it back into exactly
    // those two arguments.
    EXPECT_EQ(execLine(entry), QStringLiteral("\"/opt/Karvi App/tovra_lite\" --autostart"));
    EXPECT_EQ(XdgAutoStart::parseExec(execLine(entry)), (QStringList{exe, QStringLiteral("--autostart")}));
    // Other users may neither read nor write the entry.
    EXPECT_EQ(QFileInfo(f.entry()).permissions() & (QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    runTask(f.autoStart.setEnabled(false));
    EXPECT_FALSE(QFile::exists(f.entry()));
    EXPECT_FALSE(runTask(f.autoStart.isEnabled()));
    EXPECT_NO_THROW(runTask(f.autoStart.setEnabled(false))); // nothing to remove
}

TEST(XdgAutoStart, ExecQuotingSurvivesEveryReservedCharacter) {
    struct Case {
        QString path;
        QString exec; // the Exec value written, empty = only the round trip is checked
    };
    // A lone backslash in the path ends up as four in the value, because two escape layers each
    // double it. % doubles to %%, so it is not read as a field code.
    const Case cases[] = {
        {QStringLiteral("/usr/bin/karvi"), QStringLiteral("\"/usr/bin/karvi\" --autostart")},
        {QStringLiteral("/home/a b/$HOME`x`/\"q\"/karvi"),
         // quoting escapes $ ` " \ with a backslash, which the string escapes then double
         QStringLiteral(R"("/home/a b/\\$HOME\\`x\\`/\\"q\\"/karvi" --autostart)")},
        {QStringLiteral("/tmp/back\\slash/karvi"),
         QStringLiteral(R"("/tmp/back\\\\slash/karvi" --autostart)")},
        {QStringLiteral("/tmp/100%u/karvi"), QStringLiteral("\"/tmp/100%%u/karvi\" --autostart")},
        {QStringLiteral("/tmp/new\nline\ttab;&|<>*?#()~'/karvi"), QString()},
        {QStringLiteral("/home/李明/应用/karvi"), QStringLiteral("\"/home/李明/应用/karvi\" --autostart")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QStringList command{c.path, QStringLiteral("--autostart")};
        const QString value = XdgAutoStart::execValue(command);
        // Cases without an expected value must still round-trip and stay on one line, so newline
        // and tab in the path are carried without a raw line break.
        if (!c.exec.isEmpty()) {
            EXPECT_EQ(value, c.exec);
        }
        EXPECT_FALSE(value.contains(u'\n'));
        EXPECT_EQ(XdgAutoStart::parseExec(value), command);
    }
    // Runs of blanks only separate arguments, and a field code such as %U passes through as a
    // plain argument.
    EXPECT_EQ(XdgAutoStart::parseExec(QStringLiteral("karvi --autostart  %U")),
              (QStringList{QStringLiteral("karvi"), QStringLiteral("--autostart"), QStringLiteral("%U")}));
    // An unclosed quote gives nullopt rather than a partial split.
    EXPECT_EQ(XdgAutoStart::parseExec(QStringLiteral("\"/unterminated --autostart")), std::nullopt);
}

// The start-up repair touches an entry only when it starts another program, and then changes that
// program alone: the user's env prefix, arguments and extra lines stay.
TEST(XdgAutoStart, EnsureCurrentRepairsOnlyAnEntryStartingAnotherProgram) {
    // unchanged means identical bytes, fresh means exactly entryText, and edited means only the
    // program inside Exec was replaced.
    enum class After { unchanged, fresh, edited };
    struct Case {
        const char* what;
        QByteArray content;
        bool enabled; // what isEnabled reports before the repair
        After after;
        QByteArray edited = {}; // the file after the repair, for After::edited
    };
    // Only the program after any env prefix is replaced: "/old/place/tovra_lite" becomes the
    // quoted current path, while "-u http_proxy", "--verbose" and other groups stay. A missing
    // Exec is inserted after the header. Junk, an oversized file or an Exec only in another group
    // is rewritten whole. Disabled entries and the same program spelled another way are left
    // alone.
    const Case cases[] = {
        {"another executable", "[Desktop Entry]\nType=Application\nExec=/old/place/tovra_lite --autostart\n",
         true, After::edited,
         "[Desktop Entry]\nType=Application\nExec=\"/opt/Karvi App/tovra_lite\" --autostart\n"},
        {"edited by the user: env prefix and a delay",
         "[Desktop Entry]\nType=Application\nName=Karvi\nExec=env QT_SCALE_FACTOR=1.5 LANG=en_US.UTF-8 "
         "\"/opt/Karvi App/tovra_lite\" --autostart --verbose\nX-GNOME-Autostart-Delay=30\n",
         true, After::unchanged},
        {"edited by the user, then the program moved",
         "# mine\n[Desktop Entry]\nType=Application\nExec=/usr/bin/env -u http_proxy QT_SCALE_FACTOR=1.5 "
         "/old/place/tovra_lite --autostart --verbose\nX-GNOME-Autostart-Delay=30\n[Desktop Action x]\n"
         "Exec=/somewhere/else\n",
         true, After::edited,
         "# mine\n[Desktop Entry]\nType=Application\nExec=/usr/bin/env -u http_proxy QT_SCALE_FACTOR=1.5 "
         "\"/opt/Karvi App/tovra_lite\" --autostart --verbose\nX-GNOME-Autostart-Delay=30\n"
         "[Desktop Action x]\nExec=/somewhere/else\n"},
        {"this program without --autostart",
         "[Desktop Entry]\nType=Application\nExec=\"/opt/Karvi App/tovra_lite\"\n", true, After::unchanged},
        {"the same program spelled otherwise",
         "[Desktop Entry]\nType=Application\nExec=\"/opt/Karvi App/../Karvi App//tovra_lite\" --autostart\n",
         true, After::unchanged},
        {"no Exec line", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-Delay=30\n", true,
         After::edited,
         "[Desktop Entry]\nExec=\"/opt/Karvi App/tovra_lite\" --autostart\nType=Application\n"
         "X-GNOME-Autostart-Delay=30\n"},
        {"Exec in another group", "[Other]\nExec=\"/opt/Karvi App/tovra_lite\" --autostart\n", true,
         After::fresh},
        {"unterminated quote",
         "[Desktop Entry]\nType=Application\nExec=\"/opt/Karvi App/tovra_lite --autostart\n", true,
         After::edited,
         "[Desktop Entry]\nType=Application\nExec=\"/opt/Karvi App/tovra_lite\" --autostart\n"},
        {"binary junk", QByteArray("\x00\xff\xfe[\n=\n\x01", 8), true, After::fresh},
        {"far too large", QByteArray(200 * 1024, 'x'), true, After::fresh},
        {"current, written by hand",
         "# mine\n[Desktop Entry]\nName=K\nType = Application\nExec = \"/opt/Karvi App/tovra_lite\" "
         "--autostart\n",
         true, After::unchanged},
        {"switched off by the desktop",
         "[Desktop Entry]\nType=Application\nExec=/old --autostart\nHidden=true\n", false, After::unchanged},
        {"switched off, GNOME key",
         "[Desktop Entry]\nType=Application\nExec=/old\nX-GNOME-Autostart-enabled=false\n", false,
         After::unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.write(c.content);
        // Hidden=true or X-GNOME-Autostart-enabled=false read as off. Any other existing file,
        // junk included, reads as on.
        EXPECT_EQ(runTask(f.autoStart.isEnabled()), c.enabled);
        runTask(f.autoStart.ensureCurrent());
        switch (c.after) {
        case After::unchanged:
            EXPECT_EQ(f.read(), c.content);
            break;
        case After::fresh:
            EXPECT_EQ(f.read(), f.autoStart.entryText());
            break;
        case After::edited:
            EXPECT_EQ(f.read(), c.edited);
            // An edited entry must still read as enabled afterwards.
            EXPECT_TRUE(runTask(f.autoStart.isEnabled()));
            break;
        }
    }
}

// programIndex skips env, its options and NAME=VALUE settings; -u also consumes its argument, so
// "/usr/bin/env -i -u X /opt/k" gives 4. With no program left it returns the list size: 2 for "env
// A=1" and 0 for an empty list.
TEST(XdgAutoStart, TheProgramOfACommandLineComesAfterEnvAndItsSettings) {
    const struct {
        QStringList command;
        qsizetype program;
    } cases[] = {
        {{QStringLiteral("/opt/k"), QStringLiteral("--autostart")}, 0},
        {{QStringLiteral("env"), QStringLiteral("A=1"), QStringLiteral("B=x y"), QStringLiteral("/opt/k")},
         3},
        {{QStringLiteral("/usr/bin/env"), QStringLiteral("-i"), QStringLiteral("-u"), QStringLiteral("X"),
          QStringLiteral("/opt/k")},
         4},
        {{QStringLiteral("env"), QStringLiteral("A=1")}, 2},
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgAutoStart::programIndex(c.command), c.program) << c.command.join(u' ').toStdString();
}

TEST(XdgAutoStart, HostileFileSystemStatesGiveClearResults) {
    {
        SCOPED_TRACE("a folder in the entry's place");
        Fixture f;
        // With a folder in the entry's place, autostart reads as off and both setEnabled
        // directions throw. ensureCurrent neither throws nor removes the folder.
        QDir().mkpath(f.entry());
        EXPECT_FALSE(runTask(f.autoStart.isEnabled()));
        EXPECT_THROW(runTask(f.autoStart.setEnabled(true)), KarviException);
        EXPECT_THROW(runTask(f.autoStart.setEnabled(false)), KarviException);
        EXPECT_NO_THROW(runTask(f.autoStart.ensureCurrent()));
        EXPECT_TRUE(QFileInfo(f.entry()).isDir());
    }
    {
        SCOPED_TRACE("an executable path no entry can carry");
        Fixture f;
        // The path contains a control byte. setEnabled must refuse before any entry file exists.
        XdgAutoStart control(f.dir, QStringLiteral("/tmp/a\x01/karvi"));
        EXPECT_THROW(runTask(control.setEnabled(true)), KarviException);
        EXPECT_FALSE(QFile::exists(f.entry()));
    }
}

} // namespace
