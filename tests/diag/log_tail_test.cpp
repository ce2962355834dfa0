#include <QFile>
#include <gtest/gtest.h>

#include "diag/log_scrub.h"
#include "diag/log_tail.h"
#include "temp_data_dir.h"

namespace {

const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

QByteArray coreLine(int i, const char* level = "info") {
    return "2025-02-10 09:30:01+08:00 " + QByteArray(level) + " line " + QByteArray::number(i) + "\n";
}

QStringList texts(const LogTail& tail) {
    QStringList out;
    for (const LogLine& line : tail.lines())
        out.append(line.text);
    return out;
}

class LogTailTest : public ::testing::Test {
protected:
    TempDataDir dir;
    QString path = dir.filePath(QStringLiteral("core.log"));

    void write(const QByteArray& bytes) { dir.write(QStringLiteral("core.log"), bytes); }
    void append(const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }
};

TEST_F(LogTailTest, FollowsGrowthAndWaitsForLineEnds) {
    write(coreLine(1) + coreLine(2));
    LogTail tail(path);
    const LogTail::Change first = tail.poll();
    EXPECT_TRUE(first.reset);
    EXPECT_EQ(texts(tail), QStringList({QStringLiteral("2025-02-10 09:30:01+08:00 info line 1"),
                                        QStringLiteral("2025-02-10 09:30:01+08:00 info line 2")}));

    EXPECT_FALSE(tail.poll().any());

    append(coreLine(3) + "2025-02-10 09:30:02+08:00 warning half");
    LogTail::Change grew = tail.poll();
    EXPECT_FALSE(grew.reset);
    EXPECT_EQ(grew.added, 1);
    EXPECT_EQ(grew.dropped, 0);
    ASSERT_EQ(tail.lines().size(), 3);
    EXPECT_EQ(tail.lines().last().text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 3"));

    // The partial line waits until its line end comes, then shows whole.
    append(" a line\r\n");
    grew = tail.poll();
    EXPECT_EQ(grew.added, 1);
    EXPECT_EQ(tail.lines().last().text, QStringLiteral("2025-02-10 09:30:02+08:00 warning half a line"));
    EXPECT_EQ(tail.lines().last().level, LogLevel::warning);
}

TEST_F(LogTailTest, StartsAgainWhenTruncatedReplacedOrDeleted) {
    write(coreLine(1) + coreLine(2) + coreLine(3));
    LogTail tail(path);
    tail.poll();
    ASSERT_EQ(tail.lines().size(), 3);

    // Truncated to something shorter.
    write(coreLine(7));
    LogTail::Change change = tail.poll();
    EXPECT_TRUE(change.reset);
    EXPECT_EQ(texts(tail), QStringList({QStringLiteral("2025-02-10 09:30:01+08:00 info line 7")}));

    // Replaced by a different, longer file: the bytes already read are not there any more.
    write(coreLine(8) + coreLine(9) + coreLine(10));
    change = tail.poll();
    EXPECT_TRUE(change.reset);
    EXPECT_EQ(tail.lines().size(), 3);
    EXPECT_EQ(tail.lines().first().text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 8"));

    // Deleted: nothing is left to show, and nothing changes while it stays away.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(tail.poll().reset);
    EXPECT_TRUE(tail.lines().isEmpty());
    EXPECT_FALSE(tail.poll().any());

    // Created again: read from its start.
    write(coreLine(11));
    change = tail.poll();
    EXPECT_FALSE(change.reset);
    EXPECT_EQ(change.added, 1);
    EXPECT_EQ(texts(tail), QStringList({QStringLiteral("2025-02-10 09:30:01+08:00 info line 11")}));
}

TEST_F(LogTailTest, RotationShowsTheRotatedTailThenTheNewFile) {
    write(coreLine(1) + coreLine(2));
    LogTail tail(path);
    tail.poll();
    // What the core manager does at a start: the old log becomes "<path>.1", a new one begins.
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".1")));
    write("# 2025-02-10 09:31:00 +08:00 start\n" + coreLine(3) + coreLine(4));
    const LogTail::Change change = tail.poll();
    EXPECT_TRUE(change.reset);
    const QStringList shown = texts(tail);
    ASSERT_EQ(shown.size(), 5) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shown.at(0), QStringLiteral("2025-02-10 09:30:01+08:00 info line 1"));
    EXPECT_EQ(shown.at(2), QStringLiteral("# 2025-02-10 09:31:00 +08:00 start"));
    EXPECT_TRUE(tail.lines().at(2).note);
    EXPECT_EQ(shown.at(4), QStringLiteral("2025-02-10 09:30:01+08:00 info line 4"));
}

TEST_F(LogTailTest, ReadsOnlyTheTailAndKeepsBoundedLines) {
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += coreLine(i);
    write(big);
    // Bytes: 1,000 bytes hold about 22 lines; the first one read is partial and left out.
    {
        LogTail tail(path, {1000, 5000, 2000});
        tail.poll();
        ASSERT_FALSE(tail.lines().isEmpty());
        EXPECT_LE(tail.lines().size(), 1000 / coreLine(19999).size());
        EXPECT_EQ(tail.lines().last().text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 19999"));
        for (const LogLine& line : tail.lines())
            EXPECT_TRUE(line.text.startsWith(QStringLiteral("2025-02-10 09:30:01+08:00 info line ")))
                << line.text.toStdString();
        // More growth than a restart reads: only its tail is read.
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += coreLine(30000 + i);
        append(burst);
        EXPECT_TRUE(tail.poll().reset);
        EXPECT_EQ(tail.lines().last().text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 30099"));
        EXPECT_LE(tail.lines().size(), 1000 / coreLine(30099).size());
    }
    // Lines: at most three are kept, the newest; the numbering carries on.
    write(big);
    LogTail tail(path, {256 * 1024, 3, 2000});
    tail.poll();
    ASSERT_EQ(tail.lines().size(), 3);
    EXPECT_EQ(tail.lines().first().text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 19997"));
    const qint64 serial = tail.firstSerial();
    append(coreLine(20000) + coreLine(20001));
    const LogTail::Change change = tail.poll();
    EXPECT_EQ(change.added, 2);
    EXPECT_EQ(change.dropped, 2);
    EXPECT_EQ(tail.firstSerial(), serial + 2);
    EXPECT_EQ(texts(tail), QStringList({QStringLiteral("2025-02-10 09:30:01+08:00 info line 19999"),
                                        QStringLiteral("2025-02-10 09:30:01+08:00 info line 20000"),
                                        QStringLiteral("2025-02-10 09:30:01+08:00 info line 20001")}));
    // More new lines than are kept at all: every old one goes, only the newest three come.
    append(coreLine(1) + coreLine(2) + coreLine(3) + coreLine(4) + coreLine(5));
    const LogTail::Change flood = tail.poll();
    EXPECT_EQ(flood.dropped, 3);
    EXPECT_EQ(flood.added, 3);
    EXPECT_EQ(tail.lines().first().text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 3"));
}

TEST_F(LogTailTest, InvalidUtf8AndOverlongLines) {
    write("2025-02-10 09:30:01+08:00 info bad \xff\xfe bytes \xe4\xb8\n");
    LogTail tail(path, {256 * 1024, 5000, 100});
    tail.poll();
    ASSERT_EQ(tail.lines().size(), 1);
    EXPECT_TRUE(tail.lines().first().text.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_TRUE(tail.lines().first().text.startsWith(QStringLiteral("2025-02-10 09:30:01+08:00 info bad ")));

    // A line of a megabyte arriving in pieces: shown cut to its bound, and the next line is whole.
    const QByteArray chunk(64 * 1024, 'x');
    append("2025-02-10 09:30:01+08:00 info ");
    for (int i = 0; i < 16; ++i) {
        append(chunk);
        tail.poll();
    }
    append("\n" + coreLine(2));
    tail.poll();
    ASSERT_EQ(tail.lines().size(), 3);
    const QString cut = tail.lines().at(1).text;
    EXPECT_EQ(cut.size(), 101);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    EXPECT_EQ(tail.lines().at(2).text, QStringLiteral("2025-02-10 09:30:01+08:00 info line 2"));
}

TEST(LogTailParse, LevelsOfLines) {
    const struct {
        const char* raw;
        LogLevel level;
        bool note;
    } cases[] = {
        {"2025-02-10 09:30:01+08:00 debug [DNS] cache hit", LogLevel::debug, false},
        {"2025-02-10 09:30:01+08:00 info RESTful API listening", LogLevel::info, false},
        {"2025-02-10 09:30:01+08:00 warning Mihomo shutting down", LogLevel::warning, false},
        {"2025-02-10 09:30:01+08:00 error Parse config error", LogLevel::error, false},
        {"2025-02-10 09:30:01+08:00 fatal Start TUN listening error", LogLevel::error, false},
        // The core's own form, as an older client wrote it, is read the same way.
        {R"(time="2025-02-10T09:30:01.123456789+08:00" level=warning msg="slow")", LogLevel::warning, false},
        // No level: info.
        {"panic: runtime error: index out of range", LogLevel::info, false},
        {"# 2025-02-10 09:30:01 +08:00 error in the client's words", LogLevel::info, true},
    };
    for (const auto& c : cases) {
        const std::optional<LogLine> line = LogTail::parse(QByteArray(c.raw), 2000);
        ASSERT_TRUE(line.has_value()) << c.raw;
        EXPECT_EQ(line->level, c.level) << c.raw;
        EXPECT_EQ(line->note, c.note) << c.raw;
    }
    EXPECT_FALSE(LogTail::parse(QByteArray("   \r"), 2000).has_value());
}

TEST(LogTailParse, FilterBySourceLevelAndText) {
    const LogLine core{QStringLiteral("2025-02-10 09:30:01+08:00 warning DNS Timeout"), LogLevel::warning,
                       false};
    const LogLine note{QStringLiteral("# 2025-02-10 09:30:01 +08:00 启动内核（连接）"), LogLevel::info, true};
    const struct {
        LogFilter filter;
        bool core;
        bool note;
    } cases[] = {
        {{false, LogLevel::debug, {}}, true, false},
        {{true, LogLevel::debug, {}}, false, true},
        {{false, LogLevel::warning, {}}, true, false},
        {{false, LogLevel::error, {}}, false, false},
        {{true, LogLevel::warning, {}}, false, false}, // a note counts as info
        {{false, LogLevel::debug, QStringLiteral("dns timeout")}, true, false},
        {{false, LogLevel::debug, QStringLiteral("tls")}, false, false},
        {{true, LogLevel::info, QStringLiteral("内核")}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.filter.accepts(core), c.core) << c.filter.text.toStdString();
        EXPECT_EQ(c.filter.accepts(note), c.note) << c.filter.text.toStdString();
    }
}

// The view shows what the diagnostics report would, never more: secrets, addresses, URLs and
// e-mail addresses are scrubbed, whatever wrote the file, also where a long line is cut.
TEST_F(LogTailTest, EveryLineIsScrubbed) {
    const QByteArray secret = kSecret.toUtf8();
    // Cut inside the secret (a line of 100 characters keeps its first 404 bytes), after a URL that
    // scrubbing shortens: the secret's first characters must not show.
    const QByteArray overlong =
        "2025-02-10 09:30:01+08:00 info https://example.com/" + QByteArray(340, 'y') + " " + secret + "\n";
    write("2025-02-10 09:30:01+08:00 info secret " + secret + " from 8.8.8.8\n" +
          R"(time="2025-02-10T09:30:01.1+08:00" level=info msg="fetch https://sub.example.com/x?token=abc")" +
          "\n# 2025-02-10 09:30:01 +08:00 signed in as jane@example.com\n" + overlong);
    LogTail tail(path, {256 * 1024, 5000, 100});
    tail.poll();
    const QStringList shown = texts(tail);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.at(3), QStringLiteral("2025-02-10 09:30:01+08:00 info <url>"));
    EXPECT_EQ(shown.at(0), QStringLiteral("2025-02-10 09:30:01+08:00 info secret <secret> from <ip>"));
    EXPECT_EQ(shown.at(1), QStringLiteral("2025-02-10 09:30:01+08:00 info fetch <url>"));
    EXPECT_EQ(shown.at(2), QStringLiteral("# 2025-02-10 09:30:01 +08:00 signed in as <email>"));
    for (const QString& line : shown) {
        EXPECT_FALSE(line.contains(QStringLiteral("0123456789"))) << line.toStdString();
        EXPECT_EQ(line, LogScrub::text(line)) << "not scrubbed: " << line.toStdString();
    }
}

} // namespace
