// The daily statistics store's files: whole writes, hostile day files, a writer killed mid-write,
// the 30-day window, pruning, clearing, and the placeholder store that has no folder.
#include <QFileInfo>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "run_task.h"
#include "store_fixture.h"

using namespace stats_test;
using test_support::runTask;

namespace {

// Polls without pausing until `condition` holds (or a generous limit passes): for moments too short
// for the event loop's timers.
template <typename Condition> bool waitUntilBusy(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

// --- Files ---------------------------------------------------------------------------------------------

TEST_F(StoreTest, DayFilesAreWrittenWholeForTheOwnerOnly) {
    auto store = makeStore();
    attach(*store);
    countOneConnection(*store);
    runTask(store->flush());
    EXPECT_EQ(dayText("2024-03-01"), store->current->toJson());
    EXPECT_EQ(QFileInfo(dayPath("2024-03-01")).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files), QStringList{QStringLiteral("2024-03-01.json")});
}

// Links planted in the statistics folder (in a temporary file's place, in the day file's place, or
// as the folder itself) are never written through, re-moded or emptied.
TEST_F(StoreTest, PlantedLinksAreNeverFollowed) {
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    dir.write(QStringLiteral("victim.txt"), "precious");
    dir.write(QStringLiteral("other.txt"), "also precious");
    QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QDir().mkpath(statsDir());
    ASSERT_TRUE(QFile::link(victim, dayPath("2024-03-01") + QStringLiteral(".tmp")));
    ASSERT_TRUE(QFile::link(other, dayPath("2024-03-01")));

    auto store = makeStore();
    attach(*store);
    countOneConnection(*store);
    runTask(store->flush());
    EXPECT_EQ(dir.read(QStringLiteral("victim.txt")), QByteArray("precious"));
    EXPECT_EQ(QFile::permissions(victim) & QFile::ReadOther, QFile::ReadOther);
    EXPECT_EQ(dayText("2024-03-01"), store->current->toJson());
    // The link in the day file's place is replaced, not the file it points to.
    EXPECT_FALSE(QFileInfo(dayPath("2024-03-01")).isSymLink());
    EXPECT_EQ(dir.read(QStringLiteral("other.txt")), QByteArray("also precious"));

    // A statistics folder that is a link to another folder: clearing removes the link only.
    runTask(store->detach());
    store.reset();
    ASSERT_TRUE(QDir(statsDir()).removeRecursively());
    const QString elsewhere = dir.filePath(QStringLiteral("documents"));
    QDir().mkpath(elsewhere);
    dir.write(QStringLiteral("documents/2024-03-01.json"), "mine");
    dir.write(QStringLiteral("documents/thesis.odt"), "mine too");
    ASSERT_TRUE(QFile::link(elsewhere, statsDir()));
    auto linked = makeStore();
    runTask(linked->clear());
    EXPECT_FALSE(QFileInfo(statsDir()).isSymLink());
    EXPECT_EQ(dir.read(QStringLiteral("documents/2024-03-01.json")), QByteArray("mine"));
    EXPECT_EQ(dir.read(QStringLiteral("documents/thesis.odt")), QByteArray("mine too"));
}

// Hostile day files load as far as they make sense, or as no day; writing today never touches
// another day's file, whatever the damaged file claims.
TEST_F(StoreTest, HostileDayFilesNeverLeadToAnotherDaysFile) {
    const QByteArray deep =
        R"({"date":"2024-02-29","hosts":)" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}";
    const QByteArray others[] = {"{\"date\":\"2024-02-28\",\"up\":", deep, "\xff\xfe{]", "[]"};
    const char* otherDates[] = {"2024-02-28", "2024-02-29", "2024-02-27", "2024-02-26"};
    for (int i = 0; i < 4; ++i)
        writeDay(otherDates[i], others[i]);
    const struct {
        const char* what;
        QByteArray today;
        qint64 upAfter; // today's up after counting 5 more bytes
    } cases[] = {
        {"another date inside", R"({"date":"2024-02-28","up":10})", 15},
        {"a path as date", R"({"date":"../settings","up":10})", 15},
        {"truncated", R"({"date":"2024-03-01","up":10,"hosts":{"a":[1,)", 5},
        {"not an object", R"([1,2,3])", 5},
        {"wrong member types", R"({"date":"2024-03-01","up":"10","hours":{},"hosts":[],"apps":"x"})", 5},
        {"rows of 3", R"({"date":"2024-03-01","up":10,"hosts":{"a":[1,2,3]}})", 15},
        {"deep nesting",
         R"({"date":"2024-03-01","up":10,"hosts":{"a":)" + QByteArray(10000, '[') + QByteArray(10000, ']') +
             "}}",
         5},
        {"invalid UTF-8", "{\"date\":\"2024-03-01\",\"up\":10,\"hosts\":{\"\xc3\x28\":[1,2,3,4]}}", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeDay("2024-03-01", c.today);
        auto store = makeStore();
        attach(*store);
        store->ingest(snapshot(0, 0), clock.now());
        store->ingest(snapshot(5, 0), clock.now());
        runTask(store->flush());
        EXPECT_EQ(onDisk("2024-03-01")->up, c.upAfter);
        EXPECT_EQ(onDisk("2024-03-01")->date, QStringLiteral("2024-03-01"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dayText(otherDates[i]), others[i]) << otherDates[i];
        EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files).size(), 5);
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("settings.json"))));
    }
}

// A writer killed at any moment leaves the previous day file or the new one, never a torn file. The
// kill is aimed at the write itself: as soon as a file of the day changes, then a little later.
TEST_F(StoreTest, AProcessKilledWhileWritingLeavesAWholeDayFile) {
    auto store = makeStore();
    const auto bigDay = [](qint64 seed) {
        auto day = std::make_shared<DayStats>(QStringLiteral("2024-03-01"));
        for (int i = 0; i < 1000; ++i) {
            HostStat& row = day->host(QStringLiteral("host-%1.example").arg(i));
            row.up = seed + i;
            row.via = QStringLiteral("node %1").arg(seed);
        }
        day->up = seed;
        return day;
    };
    const auto oldDay = bigDay(1);
    const auto newDay = bigDay(2);
    const QString path = dayPath("2024-03-01");
    for (int delayUs : {0, 0, 20, 100, 300, 1000, 3000, 10000}) {
        SCOPED_TRACE(delayUs);
        runTask(store->_write(oldDay));
        ASSERT_EQ(onDisk("2024-03-01"), *oldDay);
        const qint64 oldSize = QFileInfo(path).size();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                store->_write(newDay); // completes before it returns: a file write never waits
        }
        const auto writing = [&] {
            return QFile::exists(path + QStringLiteral(".tmp")) || QFileInfo(path).size() != oldSize;
        };
        EXPECT_TRUE(waitUntilBusy(writing));
        usleep(static_cast<useconds_t>(delayUs));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const auto now = onDisk("2024-03-01");
        ASSERT_TRUE(now) << "the day file is torn";
        EXPECT_TRUE(*now == *oldDay || *now == *newDay);
        // A stray temporary file is possible; the next write replaces it.
        QFile::remove(path + QStringLiteral(".tmp"));
    }
}

TEST_F(StoreTest, RecentGivesThirtyDaysWithPastDaysAsTheSameObjects) {
    writeDay("2024-02-01", R"({"date":"2024-02-01","up":1})"); // just outside the window
    writeDay("2024-02-02", R"({"date":"2024-02-02","up":2})");
    writeDay("2024-02-20", R"({"date":"2024-02-20","up":3})");
    writeDay("2024-03-02", R"({"date":"2024-03-02","up":4})"); // today
    clock.set(at(2024, 3, 2, 9));
    auto store = makeStore();

    const DayList days = runTask(store->recent());
    ASSERT_EQ(days.size(), 30);
    EXPECT_EQ(days.first()->date, QStringLiteral("2024-02-02"));
    EXPECT_EQ(days.first()->up, 2);
    EXPECT_EQ(days[18]->date, QStringLiteral("2024-02-20"));
    EXPECT_EQ(days[18]->up, 3);
    EXPECT_EQ(days[28]->date, QStringLiteral("2024-03-01"));
    EXPECT_EQ(days[28]->up, 0); // no file: an empty day
    EXPECT_EQ(days.last()->up, 4);
    for (int i = 1; i < 30; ++i)
        EXPECT_LT(days[i - 1]->date, days[i]->date);

    const DayList again = runTask(store->recent());
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(again[i].get(), days[i].get()) << i;
    EXPECT_NE(again.last().get(), days.last().get()); // today, without a live day, is read afresh

    // With a live day, today is that very object.
    attach(*store);
    store->ingest(snapshot(0, 0), clock.now());
    EXPECT_EQ(runTask(store->recent()).last().get(), store->current.get());

    // A day later the window moves: the oldest day leaves the cache, the rest stay the same objects.
    clock.set(at(2024, 3, 3, 9));
    const DayList moved = runTask(store->recent());
    EXPECT_EQ(moved.first()->date, QStringLiteral("2024-02-03"));
    EXPECT_FALSE(store->pastDays.contains(QStringLiteral("2024-02-02")));
    EXPECT_EQ(moved[16].get(), days[17].get());       // 2024-02-19
    EXPECT_EQ(moved[28].get(), store->current.get()); // yesterday's live day, until the next ingest
}

TEST_F(StoreTest, PruneKeepsTodayAndTheThirtyDaysBefore) {
    clock.set(at(2024, 3, 31, 8));
    const QStringList names{QStringLiteral("2024-02-29.json"),
                            QStringLiteral("2024-02-29.json.tmp"),
                            QStringLiteral("2024-02-29.json.tmp-a1B2c3"),
                            QStringLiteral("2023-12-31.json"),
                            QStringLiteral("2024-03-01.json"),
                            QStringLiteral("2024-03-01.json.tmp"),
                            QStringLiteral("2024-03-31.json"),
                            QStringLiteral("notes.txt"),
                            QStringLiteral("2024-02-01.json.bak"),
                            QStringLiteral("x2024-02-01.json"),
                            QStringLiteral("2024-02-01.json\n")};
    QDir().mkpath(statsDir());
    for (const QString& name : names) {
        QFile file(QDir(statsDir()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    auto store = makeStore();
    runTask(store->prune());
    QStringList left = QDir(statsDir()).entryList(QDir::Files);
    left.sort();
    QStringList expected{QStringLiteral("2024-02-01.json\n"), QStringLiteral("2024-02-01.json.bak"),
                         QStringLiteral("2024-03-01.json"),   QStringLiteral("2024-03-01.json.tmp"),
                         QStringLiteral("2024-03-31.json"),   QStringLiteral("notes.txt"),
                         QStringLiteral("x2024-02-01.json")};
    expected.sort();
    EXPECT_EQ(left, expected);

    // No folder yet: nothing to do.
    QDir(statsDir()).removeRecursively();
    runTask(store->prune());
    EXPECT_FALSE(QDir(statsDir()).exists());
}

TEST_F(StoreTest, ClearWhileAttachedDeletesTheFolderAndCountsIntoANewDay) {
    writeDay("2024-02-20", R"({"date":"2024-02-20","up":3})");
    auto store = makeStore();
    attach(*store);
    const QString start = startedAt(0);
    store->ingest(
        snapshot(0, 0, {connection(QStringLiteral("c"), QStringLiteral("c.example"), 5, 0, viaNode, start)}),
        clock.now());
    runTask(store->flush());
    runTask(store->recent());
    const int generation = store->generation;

    runTask(store->clear());
    EXPECT_FALSE(QDir(statsDir()).exists());
    EXPECT_FALSE(store->current);
    EXPECT_TRUE(store->pastDays.isEmpty());
    EXPECT_EQ(store->generation, generation + 1);
    EXPECT_TRUE(store->attached());

    store->ingest(
        snapshot(10, 0, {connection(QStringLiteral("c"), QStringLiteral("c.example"), 9, 0, viaNode, start)}),
        clock.now());
    EXPECT_EQ(store->current->up, 10); // the baseline survived the clear
    EXPECT_EQ(store->current->hosts.find(QStringLiteral("c.example"))->up, 9);
    runTask(store->flush());
    EXPECT_EQ(QDir(statsDir()).entryList(QDir::Files), QStringList{QStringLiteral("2024-03-01.json")});
    EXPECT_EQ(onDisk("2024-03-01")->up, 10);
}

// The controller's placeholder store has no folder: it must never fall back to the working directory.
TEST_F(StoreTest, APlaceholderStoreNeverTouchesTheDisk) {
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    dir.write(QStringLiteral("2000-01-01.json"), R"({"date":"2000-01-01"})");
    {
        TrafficStats placeholder(QString(), TrafficStats::Options{&clock, 1h, &lifecycle});
        placeholder.attach([this] { return api; });
        placeholder.ingest(
            snapshot(0, 0,
                     {connection(QStringLiteral("c"), QStringLiteral("c"), 1, 1, viaNode, startedAt(0))}),
            clock.now());
        runTask(placeholder.flush());
        runTask(placeholder.prune());
        EXPECT_EQ(runTask(placeholder.recent()).size(), 30);
        runTask(placeholder.clear());
        runTask(placeholder.detach());
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("2000-01-01.json")});
}

} // namespace
