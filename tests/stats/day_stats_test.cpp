// Day records: exit classification, row arithmetic, the host cap, and the day file format with its
// tolerant reading of damaged and hostile files.
#include <QFile>
#include <gtest/gtest.h>

#include "stats/day_file.h"
#include "stats/day_stats.h"
#include "temp_data_dir.h"

namespace {

// Reads a file from the stats fixtures folder. A failed open is recorded as a test failure naming
// the file but does not stop the test, so a missing fixture shows up again as failed parse checks
// rather than as a crash.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(KARVI_FIXTURES_DIR "/stats/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A thin wrapper so every case reads as parse(text). An empty optional means the text was not
// accepted as a day at all.
std::optional<DayStats> parse(const QByteArray& text) {
    return DayStats::fromJson(text);
}

// The table shows that matching ignores case ("direct", "reject-drop") but not blanks, since
// "DIRECT " with a trailing space is a proxy. An empty name, "Pass" and "compatible" count as
// direct, and any name not recognised counts as a proxy.
TEST(DayStats, ExitNamesAreClassifiedInUpperCase) {
    const struct {
        const char* name;
        ExitKind kind;
    } cases[] = {
        {"", ExitKind::direct},
        {"DIRECT", ExitKind::direct},
        {"direct", ExitKind::direct},
        {"Pass", ExitKind::direct},
        {"compatible", ExitKind::direct},
        {"REJECT", ExitKind::reject},
        {"reject-drop", ExitKind::reject},
        {"REJECT-DROP", ExitKind::reject},
        {"🇯🇵 Tokyo 01", ExitKind::proxy},
        {"Proxy", ExitKind::proxy},
        {"DIRECT ", ExitKind::proxy},
    };
    // Streaming c.name into the expectation labels a failure with the name that was misclassified.
    for (const auto& c : cases)
        EXPECT_EQ(exitKindOf(QString::fromUtf8(c.name)), c.kind) << c.name;
}

// Counts and bytes are summed, while lastSeen keeps the later of the two times (100 over 50). The
// exit follows that newer time, so the older DIRECT row does not replace "node".
TEST(DayStats, AddingARowSumsAndTakesTheNewerExit) {
    HostStat row{.key = QStringLiteral("a"),
                 .count = 1,
                 .up = 10,
                 .down = 20,
                 .lastSeen = 100,
                 .via = QStringLiteral("node"),
                 .proxied = 30};
    row.add({.key = QStringLiteral("a"),
             .count = 2,
             .up = 1,
             .down = 2,
             .lastSeen = 50,
             .via = QStringLiteral("DIRECT"),
             .proxied = 0});
    // Worked sums: count 1+2=3, up 10+1=11, down 20+2=22, lastSeen stays 100, via stays "node",
    // proxied 30+0=30.
    EXPECT_EQ(row, (HostStat{QStringLiteral("a"), 3, 11, 22, 100, QStringLiteral("node"), 30}));
    // On equal times the added row wins.
    row.add({.key = QStringLiteral("a"), .lastSeen = 100, .via = QStringLiteral("other")});
    // Both rows have lastSeen 100, so the tie goes to the row being added and via becomes "other".
    EXPECT_EQ(row.via, QStringLiteral("other"));
    // Counters from a damaged file cannot wrap around.
    row.add({.key = QStringLiteral("a"), .up = std::numeric_limits<qint64>::max()});
    // Adding the maximum to 11 would overflow; instead the sum saturates at the maximum.
    EXPECT_EQ(row.up, std::numeric_limits<qint64>::max());
}

// After maxHosts named rows (5000, as the assertion below pins), each new key lands in a single
// shared overflow row keyed "…". Hosts that already have a row keep getting their own row.
TEST(DayStats, TheHostTableHoldsFiveThousandNamedRowsAndAnOverflowRow) {
    DayStats day(QStringLiteral("2024-03-01"));
    for (int i = 0; i < DayStats::maxHosts; ++i)
        day.host(QStringLiteral("h%1").arg(i)).count = 1;
    ASSERT_EQ(day.hosts.size(), 5000);
    // The 5001st distinct host does not get a row of its own; it is handed the overflow row, which
    // is created here.
    HostStat& extra = day.host(QStringLiteral("one-too-many.example"));
    EXPECT_EQ(extra.key, QStringLiteral("…"));
    extra.count = 9;
    EXPECT_EQ(day.hosts.size(), 5001);
    // A different unknown host gets the same row, which is why the count of 9 written through
    // extra is read back.
    EXPECT_EQ(day.host(QStringLiteral("another.example")).count, 9);       // the same overflow row
    EXPECT_EQ(day.host(QStringLiteral("h42")).key, QStringLiteral("h42")); // known hosts still found
    // Rows keep insertion order, so h0, added first, stays first even after the overflow row is
    // made.
    EXPECT_EQ(day.hosts.rows().first().key, QStringLiteral("h0"));

    DayStats fresh(QStringLiteral("2024-03-02"));
    // An empty host name goes to the overflow row even in a day with plenty of room.
    EXPECT_EQ(fresh.host(QString()).key, QStringLiteral("…")); // a host without a name
    EXPECT_EQ(fresh.hosts.size(), 1);
}

// Keys are zero-padded to a four-digit year, so a three-digit year gains a leading 0. A date-time
// uses only its date part, so the last second of a day still maps to that day.
TEST(DayStats, DateKeysAreLocalDates) {
    EXPECT_EQ(dateKey(QDate(2024, 3, 1)), QStringLiteral("2024-03-01"));
    EXPECT_EQ(dateKey(QDate(987, 12, 31)), QStringLiteral("0987-12-31"));
    EXPECT_EQ(dateKey(QDateTime(QDate(2024, 3, 1), QTime(23, 59, 59))), QStringLiteral("2024-03-01"));
}

// The round trip must reproduce the file exactly, so toJson has to keep the file's member order,
// host order and string escaping. A change in any of these breaks this test even when the values
// are right.
TEST(DayStats, AFixtureIsReadAndWrittenBackByteForByte) {
    const QByteArray text = fixture("2024-03-01.json");
    const auto day = parse(text);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->date, QStringLiteral("2024-03-01"));
    EXPECT_EQ(day->up, 182000);
    EXPECT_EQ(day->pDown, 100000);
    // directTotal is up + down minus the proxied parts: 182000 + 546000 − 45000 − 100000.
    EXPECT_EQ(day->directTotal(), 182000 + 546000 - 45000 - 100000);
    EXPECT_EQ(day->hours[20], (std::array<qint64, 2>{20000, 60000}));
    QStringList order;
    for (const HostStat& row : day->hosts.rows())
        order << row.key;
    // Host order is the file's order, not sorted: zeta comes before example.com, and the overflow
    // row stays where the file put it.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("zeta.example"), QStringLiteral("example.com"),
                           QStringLiteral("例子.测试"), QStringLiteral("…"), QStringLiteral("192.0.2.7")}));
    // The escaped quotes and backslash in the via string come back as plain characters, and toJson
    // below escapes them again.
    EXPECT_EQ(*day->hosts.find(QStringLiteral("例子.测试")),
              (HostStat{QStringLiteral("例子.测试"), 1, 10, 20, 1709283000,
                        QStringLiteral("node \"quoted\"\\back"), 30}));
    ASSERT_EQ(day->apps.size(), 1);
    EXPECT_EQ(day->apps.rows().first().proxied, 33);

    EXPECT_EQ(day->toJson(), text);
}

// Writing to a host row leaves the day's own totals alone (up stays 0). The apps member is left
// out when there are no apps. Host rows are written as [count, up, down, lastSeen, via, proxied],
// which is why up=5 appears second.
TEST(DayStats, ANewDayHasTheFixedMembersAndNoApps) {
    DayStats day(QStringLiteral("2024-03-02"));
    day.host(QStringLiteral("a.example")).up = 5;
    QByteArray hours;
    // Builds the 24 zero hour pairs, comma-separated, that a new day writes.
    for (int h = 0; h < 24; ++h)
        hours += h ? ",[0,0]" : "[0,0]";
    EXPECT_EQ(day.toJson(),
              "{\"v\":1,\"date\":\"2024-03-02\",\"up\":0,\"down\":0,\"pUp\":0,\"pDown\":0,\"hours\":[" +
                  hours + "],\"hosts\":{\"a.example\":[0,5,0,0,\"\",0]}}");
    // The text written must read back to an equal day.
    EXPECT_EQ(parse(day.toJson()), day);
}

// Damaged and foreign files load as far as they make sense, or as no day; never a crash or a hang.
TEST(DayStats, DamagedFilesLoadTolerantlyOrAsNoDay) {
    // Puts levels nested arrays inside the fifth element of an apps row. The outer object, apps
    // and the row array add three more levels, so deep(125) is 128 levels and deep(126) is 129.
    const auto deep = [](int levels) {
        return QByteArray(R"({"date":"2024-03-01","apps":{"x":[1,2,3,4,)") + QByteArray(levels, '[') +
               QByteArray(levels, ']') + "]}}";
    };
    // Each case says whether the text loads. Only the 128-level case is expected to load, which
    // marks 128 as the deepest nesting accepted.
    const struct {
        const char* what;
        QByteArray text;
        bool loads;
    } noDay[] = {
        {"empty", "", false},
        {"truncated", fixture("2024-03-01.json").left(200), false},
        {"an array", R"([{"date":"2024-03-01"}])", false},
        {"a string", R"("2024-03-01")", false},
        {"no date", R"({"up":1})", false},
        {"a numeric date", R"({"date":20240301})", false},
        {"invalid UTF-8", "{\"date\":\"2024-03-01\",\"hosts\":{\"\xff\xfe\":[1,2,3,4]}}", false},
        {"10,000 levels", deep(10000), false},
        {"129 levels", deep(126), false}, // object, apps, row array and 126 more
        {"128 levels", deep(125), true},
    };
    // The case name is streamed in so a failure says which kind of damage was wrongly accepted or
    // refused.
    for (const auto& c : noDay)
        EXPECT_EQ(parse(c.text).has_value(), c.loads) << c.what;

    // Each field is read on its own terms: a wrong type becomes 0, and damage in one part does not
    // throw away the rest of the day. A hosts row or hours entry that cannot be used is dropped or
    // zeroed on its own.
    const auto day = parse(R"({"date":"2024-03-01","up":"12","down":7.9,"pUp":9,"pDown":-4,
        "hours":[[1,2,3],[4],"x",[5.5,"6"],null,[-1,99999999999999999999]],
        "hosts":{"four":[1,2,3,4],"three":[1,2,3],"not a row":{"a":1},"text":["1",2.7,null,4,17,"9"],
                 "rich":[1,2,3,4,{"n":[1]},true]},
        "apps":[1,2]})");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->up, 0);   // a text is not a number
    EXPECT_EQ(day->down, 7); // fractions are cut off
    EXPECT_EQ(day->pUp, 0);  // clamped to 0 … up
    EXPECT_EQ(day->pDown, 0);
    // Extra elements after the first two of an hour pair are ignored.
    EXPECT_EQ(day->hours[0], (std::array<qint64, 2>{1, 2}));
    // The one-element pair [4] is not used at all, so hour 1 stays zero rather than becoming {4,
    // 0}.
    EXPECT_EQ(day->hours[1], (std::array<qint64, 2>{0, 0}));
    // From [5.5,"6"], the fraction is cut to 5 and the text becomes 0.
    EXPECT_EQ(day->hours[3], (std::array<qint64, 2>{5, 0}));
    // Hour values are not clamped at 0 the way pUp and pDown are. A number too large for 64 bits
    // saturates at the maximum.
    EXPECT_EQ(day->hours[5], (std::array<qint64, 2>{-1, std::numeric_limits<qint64>::max()}));
    // Three rows are kept: four, text and rich. The three-element row and the object row are
    // dropped.
    EXPECT_EQ(day->hosts.size(), 3);
    EXPECT_EQ(*day->hosts.find(QStringLiteral("four")),
              (HostStat{QStringLiteral("four"), 1, 2, 3, 4, {}, 0}));
    EXPECT_FALSE(day->hosts.find(QStringLiteral("three")));
    // Worked row ["1",2.7,null,4,17,"9"]: the text "1" gives count 0, 2.7 is cut to 2, null gives
    // 0, lastSeen is 4, the number 17 becomes the via text "17", and the text "9" gives proxied 0.
    EXPECT_EQ(*day->hosts.find(QStringLiteral("text")),
              (HostStat{QStringLiteral("text"), 0, 2, 0, 4, QStringLiteral("17"), 0}));
    // A via that is not a string is kept as its compact JSON text.
    EXPECT_EQ(day->hosts.find(QStringLiteral("rich"))->via, QStringLiteral(R"({"n":[1]})"));
    // apps given as an array instead of an object leaves the apps table empty while the rest of
    // the day still loads.
    EXPECT_TRUE(day->apps.isEmpty());

    // pUp of 11 is above up of 10, so it is clamped to 10. pDown equal to down is kept as it is.
    const auto over = parse(R"({"date":"2024-03-01","up":10,"down":5,"pUp":11,"pDown":5})");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->pUp, 10);
    EXPECT_EQ(over->pDown, 5);
}

// The later value replaces the earlier one (count 3), but the key keeps the place it had when
// first seen, ahead of b.
TEST(DayStats, AKeyGivenTwiceKeepsItsFirstPlace) {
    const auto day = parse(R"({"date":"2024-03-01","hosts":{"a":[1,0,0,0],"b":[2,0,0,0],"a":[3,0,0,0]}})");
    ASSERT_TRUE(day);
    ASSERT_EQ(day->hosts.size(), 2);
    EXPECT_EQ(day->hosts.rows().first().key, QStringLiteral("a"));
    EXPECT_EQ(day->hosts.rows().first().count, 3);
}

// The day is taken from the date the caller passes, derived from the file name. The date member
// inside the file is ignored, so "../../escape" never becomes the day's date.
TEST(DayFile, ReadsTheDayTheFileIsNamedAfter) {
    TempDataDir dir;
    dir.write(QStringLiteral("2024-03-01.json"), R"({"date":"../../escape","up":5})");
    const auto day =
        DayFile::read(dir.filePath(QStringLiteral("2024-03-01.json")), QStringLiteral("2024-03-01"));
    ASSERT_TRUE(day);
    EXPECT_EQ(day->date, QStringLiteral("2024-03-01"));
    EXPECT_EQ(day->up, 5);
    // A file that is not there gives no day rather than an error.
    EXPECT_FALSE(DayFile::read(dir.filePath(QStringLiteral("missing.json")), QStringLiteral("2024-03-02")));
}

// The text is valid throughout and only its size is wrong, so refusing it shows the size limit is
// checked. The limit is at most 50 MiB, because rows are added until the text reaches that size
// before it is closed.
TEST(DayFile, AFileOverTheSizeLimitIsNotRead) {
    TempDataDir dir;
    // 50 MB of valid rows.
    QByteArray text = R"({"date":"2024-03-01","up":1,"hosts":{)";
    const QByteArray row = R"("host-0000000.example":[1,2,3,4,"node",5],)";
    // Reserving the final size up front avoids reallocating the buffer over and over as the short
    // row is appended many times.
    text.reserve(50 * 1024 * 1024 + 100);
    while (text.size() < 50 * 1024 * 1024)
        text += row;
    text += R"("last":[1,2,3,4]}})";
    dir.write(QStringLiteral("2024-03-01.json"), text);
    EXPECT_FALSE(
        DayFile::read(dir.filePath(QStringLiteral("2024-03-01.json")), QStringLiteral("2024-03-01")));
}

} // namespace
