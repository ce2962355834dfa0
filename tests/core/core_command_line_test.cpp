// Splitting command lines and recognising the core by its program and data directory.
#include <gtest/gtest.h>

#include "core/core_command_line.h"

namespace {

// Builds the expected QStringList from UTF-8 literals so each case below can be written as a plain
// brace list.
QStringList list(const std::vector<const char*>& items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Each case pairs a raw line with the exact arguments expected. Whitespace outside quotes,
// including the trailing CR LF, separates arguments. 2n backslashes before a quote give n
// backslashes and a quote toggle, while 2n+1 give n backslashes and a literal quote. Backslashes
// not before a quote stay as they are, and a doubled quote inside quotes yields one quote. Empty
// input yields no arguments, but "" yields one empty argument.
TEST(CoreCommandLine, SplitsWindowsCommandLinesLikeTheCRuntime) {
    const struct {
        const char* line;
        std::vector<const char*> expected;
    } cases[] = {
        {R"("C:\Program Files\Karvi\mihomo.exe" -d "C:\Users\A B\Karvi" -f C:\x.yaml)"
         "\r\n",
         {R"(C:\Program Files\Karvi\mihomo.exe)", "-d", R"(C:\Users\A B\Karvi)", "-f", R"(C:\x.yaml)"}},
        {"C:\\k\\mihomo.exe  -d\tC:\\d", {R"(C:\k\mihomo.exe)", "-d", R"(C:\d)"}},
        // How QProcess quotes an argument that ends in a backslash: the backslash after the quote.
        {R"(p "C:\dir with space"\ x)", {"p", R"(C:\dir with space\)", "x"}},
        {R"(p a\\b "c\"d" e\\"f g")", {"p", R"(a\\b)", R"(c"d)", R"(e\f g)"}},
        {R"(p "a""b" "")", {"p", R"(a"b)", ""}},
        {"", {}},
        {"\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CoreCommandLine::splitWindows(QString::fromUtf8(c.line)), list(c.expected));
    }
}

// The buffer separates arguments with NUL bytes and ends with one. sizeof minus one drops only the
// literal's own terminator, so the trailing NUL must not produce an empty last argument.
TEST(CoreCommandLine, SplitsProcCmdline) {
    const char cmdline[] = "/opt/k/mihomo\0-d\0/home/a b/k\0";
    EXPECT_EQ(CoreCommandLine::splitProc(QByteArray(cmdline, sizeof cmdline - 1)),
              list({"/opt/k/mihomo", "-d", "/home/a b/k"}));
    EXPECT_EQ(CoreCommandLine::splitProc(QByteArray()), QStringList());
}

// isCore claims a process only when its program equals the core path and the argument after -d
// equals the data directory. Doubled or trailing slashes are tolerated, and with case-insensitive
// comparison so are backslashes and letter case. A "-old" suffix, a parent directory, a missing -d
// value, -f instead of -d, or another program all fail.
TEST(CoreCommandLine, RecognisesOnlyTheExactProgramAndDirectory) {
    const QString core = QStringLiteral("/opt/karvi/mihomo");
    const QString dir = QStringLiteral("/home/u/.local/share/Karvi");
    const QString winCore = QStringLiteral("C:/Karvi/mihomo.exe");
    const QString winDir = QStringLiteral("C:/Users/u/AppData/Roaming/Karvi");
    const struct {
        std::vector<const char*> arguments;
        bool windows;
        bool ours;
    } cases[] = {
        {{"/opt/karvi/mihomo", "-d", "/home/u/.local/share/Karvi", "-f", "/x/runtime.yaml"}, false, true},
        {{"/opt/karvi//mihomo", "-d", "/home/u/.local/share/Karvi/", "-f", "x"}, false, true},
        {{"/opt/karvi/mihomo", "-d", "/home/u/.local/share/Karvi-old", "-f", "x"}, false, false},
        {{"/opt/karvi/mihomo", "-d", "/home/u/.local/share", "-f", "x"}, false, false},
        {{"/opt/other/mihomo", "-d", "/home/u/.local/share/Karvi"}, false, false},
        {{"/opt/karvi/mihomo-helper", "-d", "/home/u/.local/share/Karvi"}, false, false},
        {{"/opt/karvi/mihomo", "-f", "/home/u/.local/share/Karvi"}, false, false},
        {{"/opt/karvi/mihomo", "-d"}, false, false},
        {{"/OPT/KARVI/MIHOMO", "-d", "/home/u/.local/share/Karvi"}, false, false},
        {{"C:\\Karvi\\MIHOMO.EXE", "-d", "c:/users/u/appdata/roaming/karvi", "-f", "x"}, true, true},
        {{"C:\\Karvi\\mihomo.exe", "-d", "C:\\Users\\u\\AppData\\Roaming\\Karvi2"}, true, false},
    };
    for (const auto& c : cases) {
        const QStringList arguments = list(c.arguments);
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        EXPECT_EQ(CoreCommandLine::isCore(arguments, c.windows ? winCore : core, c.windows ? winDir : dir,
                                          c.windows ? Qt::CaseInsensitive : Qt::CaseSensitive),
                  c.ours);
    }
    // An empty core path claims nothing, even with a matching directory.
    EXPECT_FALSE(CoreCommandLine::isCore(list({"/opt/karvi/mihomo", "-d", "/home/u/.local/share/Karvi"}),
                                         QString(), dir, Qt::CaseSensitive));
}

} // namespace
