// The visited-sites export: quoting and formula neutralising of each field, the column order, an
// empty list, UTF-8 hosts, and a write that fails leaving the file that was there.
#include <QDir>
#include <QFile>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stats/host_csv.h"
#include "temp_data_dir.h"

namespace {

// Bytes every export begins with, ahead of the header. It is kept as a constant so each expected
// output can be written as kBom + kHeader + rows.
const QByteArray kBom = "\xEF\xBB\xBF";
// Fixes the column order; the rows below must follow it, and every line ends in CRLF.
const QByteArray kHeader = "host,visits,download,upload,proxied,last seen,route\r\n";

// The table gives the rules. A field is quoted only if it holds a comma, a quote, LF or CR, and
// quotes inside are doubled. A leading =, +, -, @, tab or CR gets an apostrophe in front, and that
// prefix is added before quoting, so "\r=1" ends up as a quoted "'\r=1". Signs later in the text,
// or an apostrophe already in front, are left as they are.
TEST(HostCsv, TextFieldsAreQuotedAndNeverRunAsFormulas) {
    struct Case {
        const char* what;
        QString value;
        QString field;
    } cases[] = {
        {"plain host", QStringLiteral("example.com"), QStringLiteral("example.com")},
        {"empty", QString(), QString()},
        {"Chinese and blanks need nothing", QStringLiteral("🇭🇰 香港 01"), QStringLiteral("🇭🇰 香港 01")},
        {"comma", QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {"quotes doubled", QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {"line feed", QStringLiteral("two\nlines"), QStringLiteral("\"two\nlines\"")},
        {"carriage return inside", QStringLiteral("a\rb"), QStringLiteral("\"a\rb\"")},
        {"formula", QStringLiteral("=1+2"), QStringLiteral("'=1+2")},
        {"plus", QStringLiteral("+cmd|' /C calc'!A0"), QStringLiteral("'+cmd|' /C calc'!A0")},
        {"minus", QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
        {"at", QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {"leading tab", QStringLiteral("\t=1"), QStringLiteral("'\t=1")},
        {"leading carriage return", QStringLiteral("\r=1"), QStringLiteral("\"'\r=1\"")},
        {"formula with quotes and commas", QStringLiteral("=HYPERLINK(\"http://x.example\",\"open\")"),
         QStringLiteral("\"'=HYPERLINK(\"\"http://x.example\"\",\"\"open\"\")\"")},
        {"sign not in front", QStringLiteral("a=b-c+d@e"), QStringLiteral("a=b-c+d@e")},
        {"apostrophe in front stays", QStringLiteral("'quoted"), QStringLiteral("'quoted")},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message from the check below.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HostCsv::textField(c.value), c.field);
    }
}

// Columns are host, visits, download, upload, proxied, last seen, route. Download comes before
// upload, while HostStat stores up before down, so the first row's 3000000000 up is written after
// its 4096 down. Numbers are plain, without grouping, and go past 32 bits.
TEST(HostCsv, RowsInColumnOrderWithPlainNumbersAndLocalIsoTimes) {
    // A fixed +8 h offset, so the expected local times hold on any machine whatever its own zone.
    const QTimeZone beijing(8 * 3600);
    // 2026-12-17 06:05:09 UTC is 14:05:09 at +08:00.
    const qint64 seen = QDateTime(QDate(2026, 12, 17), QTime(6, 5, 9), QTimeZone::utc()).toSecsSinceEpoch();
    // The third row has a lastSeen of 0, which gives an empty last-seen field. Its route "-node,2"
    // gets the apostrophe first and is then quoted because of the comma.
    const QList<HostStat> rows{
        {QStringLiteral("例子.测试"), 12, 3000000000, 4096, seen, QStringLiteral("🇭🇰 香港 01"), 3000004096},
        {QStringLiteral("xn--fsqu00a.xn--0zwm56d"), 1, 10, 20, seen, QStringLiteral("DIRECT"), 0},
        {QStringLiteral("=evil.example"), 0, 0, 0, 0, QStringLiteral("-node,2"), 0},
        {DayStats::overflowKey, 3, 7, 8, seen, QString(), 0},
    };
    const QByteArray expected =
        kBom + kHeader +
        QStringLiteral("例子.测试,12,4096,3000000000,3000004096,2026-12-17T14:05:09+08:00,"
                       "🇭🇰 香港 01\r\n")
            .toUtf8() +
        "xn--fsqu00a.xn--0zwm56d,1,20,10,0,2026-12-17T14:05:09+08:00,DIRECT\r\n"
        "'=evil.example,0,0,0,0,,\"'-node,2\"\r\n" +
        QStringLiteral("Other (over the daily limit),3,8,7,0,2026-12-17T14:05:09+08:00,\r\n").toUtf8();
    EXPECT_EQ(HostCsv::encode(rows, QStringLiteral("Other (over the daily limit)"), beijing), expected);

    // Without a label the overflow row keeps its key.
    const QByteArray bare = HostCsv::encode({rows.back()}, {}, beijing);
    EXPECT_TRUE(bare.endsWith(QStringLiteral("…,3,8,7,0,2026-12-17T14:05:09+08:00,\r\n").toUtf8()))
        << bare.toStdString();
}

TEST(HostCsv, AnEmptyListIsTheHeaderAlone) {
    // No rows still give the prefix and the header, so the file always says what its columns are.
    EXPECT_EQ(HostCsv::encode({}), kBom + kHeader);
}

// Runs `check` with `dir` made unwritable, and gives its answer (0 = all held). As root a directory's
// mode stops nothing, so there the directory is mounted read-only in a child process's own mount
// namespace; -1 when that cannot be had here.
int withUnwritableDirectory(const QString& dir, const std::function<int()>& check) {
    // The system calls below take the path in the local 8-bit file name encoding.
    const QByteArray where = QFile::encodeName(dir);
    // For a normal user, removing write permission from the directory is enough. The mode goes
    // back to 0700 afterwards so the temporary directory can still be removed.
    if (::geteuid() != 0) {
        ::chmod(where.constData(), 0500);
        const int answer = check();
        ::chmod(where.constData(), 0700);
        return answer;
    }
    // Forking keeps the namespace and the read-only mount inside the child, so the parent's view
    // of the directory never changes.
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Steps in order: a new mount namespace; every mount made private so nothing spreads back
        // out; the directory bound onto itself; then that bind remounted read-only. Any step
        // failing exits with 77, which the parent reads as unavailable.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(77);
        // _exit passes check's result as the exit status and skips the at-exit work the child
        // inherited from the test process.
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Code 77 or a child that did not exit normally gives -1, so check must return small codes
    // other than 77.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77)
        return -1;
    return WEXITSTATUS(status);
}

// Writes a file, replaces it whole, then tries to write into a directory that cannot be written.
// That failed write must report failure with a reason and leave both the old file and the
// directory as they were.
TEST(HostCsv, WritesTheFileAndAFailedWriteKeepsTheOldOne) {
    TempDataDir dir;
    const QString path = dir.filePath(QStringLiteral("sites.csv"));
    const QList<HostStat> first{{QStringLiteral("a.example"), 1, 2, 3, 0, QString(), 0}};
    const QList<HostStat> second{{QStringLiteral("b.example"), 4, 5, 6, 0, QString(), 0}};
    QString error;
    ASSERT_TRUE(HostCsv::write(path, first, {}, &error)) << error.toStdString();
    EXPECT_EQ(dir.read(QStringLiteral("sites.csv")), HostCsv::encode(first));
    // An existing file is replaced whole.
    ASSERT_TRUE(HostCsv::write(path, second, {}, &error)) << error.toStdString();
    EXPECT_EQ(dir.read(QStringLiteral("sites.csv")), HostCsv::encode(second));

    const QByteArray kept = HostCsv::encode(second);
    // The check runs in the child when the test is run as root, so it reports by returning a code
    // instead of using EXPECT.
    const int answer = withUnwritableDirectory(dir.path(), [&] {
        QString failure;
        if (HostCsv::write(path, first, {}, &failure))
            return 1; // reported success
        if (failure.isEmpty())
            return 2; // no reason given
        QFile now(path);
        if (!now.open(QIODevice::ReadOnly) || now.readAll() != kept)
            return 3; // the old file was touched
        // Only sites.csv may be in the directory, so no partly written file is left next to it.
        if (QDir(dir.path()).entryList(QDir::Files) != QStringList{QStringLiteral("sites.csv")})
            return 4; // something was left beside it
        return 0;
    });
    // -1 means the directory could not be made unwritable here, so there is nothing to check.
    if (answer < 0)
        GTEST_SKIP() << "no read-only mount for root here";
    // Messages indexed by the code the check returns; std::min keeps the index inside the table.
    const char* const failures[] = {"", "reported success", "no reason given", "the old file was touched",
                                    "a file was left beside it"};
    EXPECT_EQ(answer, 0) << failures[std::min(answer, 4)];
    // Checked again from the parent, after the child and the mount are gone.
    EXPECT_EQ(dir.read(QStringLiteral("sites.csv")), kept);

    // A folder that is not there: refused with a reason.
    EXPECT_FALSE(HostCsv::write(dir.filePath(QStringLiteral("missing/sites.csv")), first, {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
