// Connections the core announces on its log stream: reading the announcement lines, following the
// stream, and counting visits and bytes of connections the connection list never showed.
#include <QSignalSpy>
#include <QTest>

#include "core/core_log_stream.h"
#include "core/routed_connection.h"
#include "run_task.h"
#include "store_fixture.h"

using namespace stats_test;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// --- Reading announcement lines ------------------------------------------------------------------------

struct LineCase {
    // A line to parse.
    const char* line;
    // The parse expected from it; std::nullopt means the line must be rejected.
    std::optional<RoutedConnection> expected;
};

// Builds the expected value in field order: network, source IP, source port, host, port, rule,
// chains.
RoutedConnection routed(const char* network, const char* sourceIp, int sourcePort, const char* host, int port,
                        const char* rule, QStringList chains) {
    return {QString::fromUtf8(network),
            QString::fromUtf8(sourceIp),
            sourcePort,
            QString::fromUtf8(host),
            port,
            QString::fromUtf8(rule),
            std::move(chains)};
}

// Chains are listed from the innermost out, so Proxy[node-a] gives {node-a, Proxy}. "doesn't match
// any rule" and a missing match clause both give an empty rule. IPv6 brackets are removed. A
// process name or uid in brackets after the source port is dropped. A node name that itself holds
// brackets is read up to the last bracket. A source that is only a word gives an empty IP and port
// 0.
TEST(RoutedLine, ReadsEveryFormOfTheAnnouncementAndNothingElse) {
    const QString node = QStringLiteral("[VIP] 🇭🇰 HK 01");
    const LineCase cases[] = {
        {"[TCP] 127.0.0.1:54321 --> example.com:443 match DomainSuffix(example.com) using Proxy[node-a]",
         routed("TCP", "127.0.0.1", 54321, "example.com", 443, "DomainSuffix(example.com)",
                {QStringLiteral("node-a"), QStringLiteral("Proxy")})},
        {"[TCP] 127.0.0.1:1 --> 93.184.215.14:80 match Match using DIRECT",
         routed("TCP", "127.0.0.1", 1, "93.184.215.14", 80, "Match", {QStringLiteral("DIRECT")})},
        {"[TCP] 127.0.0.1:2 --> a.example:80 doesn't match any rule using DIRECT",
         routed("TCP", "127.0.0.1", 2, "a.example", 80, "", {QStringLiteral("DIRECT")})},
        {"[TCP] 127.0.0.1:3 --> a.example:80 using GLOBAL",
         routed("TCP", "127.0.0.1", 3, "a.example", 80, "", {QStringLiteral("GLOBAL")})},
        {"[UDP] [::1]:5353 --> [2001:db8::1]:53 match IPCIDR(2001:db8::/32) using REJECT",
         routed("UDP", "::1", 5353, "2001:db8::1", 53, "IPCIDR(2001:db8::/32)", {QStringLiteral("REJECT")})},
        {"[TCP] 10.0.0.5:50000(Google Chrome) --> b.example:443 match GeoIP(CN) using DIRECT",
         routed("TCP", "10.0.0.5", 50000, "b.example", 443, "GeoIP(CN)", {QStringLiteral("DIRECT")})},
        {"[TCP] 10.0.0.5:50001(uid=1000) --> b.example:443 using Proxy[[VIP] 🇭🇰 HK 01]",
         routed("TCP", "10.0.0.5", 50001, "b.example", 443, "", {node, QStringLiteral("Proxy")})},
        {"[TCP] mihomo --> c.example:853 using DIRECT",
         routed("TCP", "", 0, "c.example", 853, "", {QStringLiteral("DIRECT")})},
        // Not announcements, or broken ones.
        {"[TCP] dial Proxy (match RuleSet/my-set) 127.0.0.1:50312 --> example.com:443 error: dial tcp "
         "203.0.113.7:8388: connect: connection refused",
         std::nullopt},
        {"Start initial configuration in progress", std::nullopt},
        {"[HTTP] 127.0.0.1:1 --> a.example:80 using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example:80", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example:80 using ", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example:80 match  using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example:80 match Domain(a.example) DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example:70000 using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> :80 using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> 2001:db8::1:80 using DIRECT", std::nullopt},
        {"[TCP] 010.0.0.1:1 --> a.example:80 using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:+1 --> a.example:80 using DIRECT", std::nullopt},
        {"[TCP] 127.0.0.1:1 --> a.example:80 using DIRECT\nlevel=error", std::nullopt},
    };
    // The line is printed on failure so a wrong parse names its input.
    for (const LineCase& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(parseRoutedLine(line), c.expected) << c.line;
    }
    // Bounded: a host longer than any name, a line longer than any announcement.
    const QString longHost = QString(256, u'a');
    EXPECT_FALSE(parseRoutedLine(QStringLiteral("[TCP] 127.0.0.1:1 --> %1:80 using DIRECT").arg(longHost)));
    // A line longer than maxRoutedLineLength is refused even if everything else in it is well
    // formed.
    EXPECT_FALSE(parseRoutedLine(QStringLiteral("[TCP] 127.0.0.1:1 --> a.example:80 using Proxy[%1]")
                                     .arg(QString(maxRoutedLineLength, u'n'))));
}

// Both give "ip port" with a space, so a log source and a list source can be compared directly.
// The last colon splits an unbracketed IPv6 source. A missing port, an empty string or a host name
// instead of an IP gives an empty key.
TEST(RoutedLine, SourceKeysOfTheLogAndTheListAgree) {
    EXPECT_EQ(sourceKey(QStringLiteral("[::1]"), 5353), sourceKeyOf(QStringLiteral("::1:5353")));
    EXPECT_EQ(sourceKey(QStringLiteral("127.0.0.1"), 80), QStringLiteral("127.0.0.1 80"));
    EXPECT_EQ(sourceKeyOf(QStringLiteral("127.0.0.1:80")), QStringLiteral("127.0.0.1 80"));
    EXPECT_EQ(sourceKeyOf(QStringLiteral("127.0.0.1")), QString());
    EXPECT_EQ(sourceKeyOf(QString()), QString());
    EXPECT_EQ(sourceKeyOf(QStringLiteral("host:80")), QString());
}

// A line is an event only if it is a JSON object whose type and payload are both strings. A
// missing payload, a number for the type, an array payload, a top-level array, an unfinished
// object, text that is not JSON and an empty line are all refused.
TEST(LogEvent, OnlyObjectsWithATextTypeAndPayloadAreEvents) {
    const auto event = CoreLogStream::parseEvent(R"({"type":"info","payload":"[TCP] x"})");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, QStringLiteral("info"));
    EXPECT_EQ(event->payload, QStringLiteral("[TCP] x"));
    for (const char* line :
         {R"({"type":"info"})", R"({"type":1,"payload":"x"})", R"({"type":"info","payload":[]})",
          R"(["info","x"])", R"({"type":"info","payload":"x")", "not json", ""})
        EXPECT_FALSE(CoreLogStream::parseEvent(QByteArrayView(line, qstrlen(line)))) << line;
    // Nesting 200 levels deep in a member the event never uses still causes the whole line to be
    // refused.
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    EXPECT_FALSE(CoreLogStream::parseEvent(R"({"type":"info","payload":"x","d":)" + deep + "}"));
}

// --- Following the stream ----------------------------------------------------------------------------

QByteArray announcement(const char* message) {
    // Wraps the message into an info event as the stream sends it. The message goes in raw, so it
    // must hold no quote or backslash.
    return QByteArrayLiteral(R"({"type":"info","payload":")") + message + "\"}";
}

// A single stream covers it all: the request it sends, lines that are skipped, lines that arrive
// in pieces, reopening after the core drops the stream, and stopping.
TEST(LogStream, SendsTheSecretSkipsBadAndOverlongLinesAndReconnectsUntilStopped) {
    FakeController controller;
    // The second argument is the secret, which must reach the log request as a bearer token.
    ClashApi api(controller.address(), QStringLiteral("s3cret"));
    std::unique_ptr<CoreLogStream> stream = api.logStream(QStringLiteral("info"));
    QSignalSpy routedSpy(stream.get(), &CoreLogStream::routed);
    QSignalSpy events(stream.get(), &CoreLogStream::event);
    stream->start();
    // Waits until the server has the stream open and the client reports that it is receiving, so
    // the lines below are not sent too early.
    ASSERT_TRUE(waitUntil([&] { return controller.openLogs() == 1 && stream->receiving(); }));
    EXPECT_TRUE(controller.lastLogRequest.startsWith("GET /logs?level=info HTTP/1.1"));
    EXPECT_TRUE(controller.lastLogRequest.toLower().contains("authorization: bearer s3cret"));

    // A dial-error warning is an event but not an announcement, so it raises event and not routed.
    controller.log(
        R"({"type":"warning","payload":"[TCP] dial Proxy 127.0.0.1:1 --> a.example:80 error: x"})");
    // A broken line is skipped and the stream carries on.
    controller.log("{broken");
    // A 20000-byte payload is over the line limit, so it raises neither signal.
    controller.log(announcement(QByteArray(20000, 'x').constData())); // longer than a line may be
    controller.log(announcement("[TCP] 127.0.0.1:7 --> a.example:80 using DIRECT"));
    ASSERT_TRUE(waitUntil([&] { return routedSpy.size() == 1; }));
    // The broken line and the overlong one produced no event.
    EXPECT_EQ(events.size(), 2); // the warning and the announcement
    EXPECT_EQ(routedSpy.at(0).at(0).value<RoutedConnection>().host, QStringLiteral("a.example"));

    // A line cut into pieces arrives whole; an overlong one cut into pieces is skipped whole.
    const QByteArray line = announcement("[TCP] 127.0.0.1:8 --> b.example:80 using DIRECT") + '\n';
    // A pause between the two pieces makes them arrive as separate reads, so the stream has to
    // join them into one line.
    controller.chunk(line.left(10));
    QTest::qWait(50);
    controller.chunk(line.mid(10));
    ASSERT_TRUE(waitUntil([&] { return routedSpy.size() == 2; }));
    // The overlong line comes in three chunks; the last one also carries a good line after its
    // newline. Skipping ends at that newline, so the good line still counts.
    controller.chunk(R"({"type":"info","payload":")" + QByteArray(10000, 'y'));
    QTest::qWait(50);
    controller.chunk(QByteArray(10000, 'y'));
    QTest::qWait(50);
    controller.chunk(QByteArray("\"}\n") + line);
    ASSERT_TRUE(waitUntil([&] { return routedSpy.size() == 3; }));
    // One more event for each good line; the overlong line added none.
    EXPECT_EQ(events.size(), 4);

    // The core drops the stream: it is opened again.
    controller.dropLogs();
    // A second log request shows the stream was opened again after the drop.
    ASSERT_TRUE(waitUntil([&] { return controller.logRequests == 2 && controller.openLogs() == 1; }));
    controller.log(announcement("[TCP] 127.0.0.1:9 --> c.example:80 using DIRECT"));
    ASSERT_TRUE(waitUntil([&] { return routedSpy.size() == 4; }));

    stream->stop();
    EXPECT_TRUE(waitUntil([&] { return controller.openLogs() == 0; }));
    controller.dropLogs();
    // Waiting 1.5 s after stop with the stream dropped shows no further request is made;
    // logRequests stays at 2.
    QTest::qWait(1500);
    EXPECT_EQ(controller.logRequests, 2);
}

// --- Counting what the log announces ----------------------------------------------------------------

ConnectionInfo from(const QString& id, const QString& host, const QString& source, qint64 up, qint64 down,
                    QStringList chains, QString start) {
    // Sets the source as "ip:port", the form sourceKeyOf reads, so a listed connection can be
    // paired with an announcement from the same port.
    ConnectionInfo c = connection(id, host, up, down, std::move(chains), std::move(start));
    c.source = source;
    return c;
}

RoutedConnection announced(const QString& host, int sourcePort, QStringList chains) {
    return {QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), sourcePort, host, 443, QString(),
            std::move(chains)};
}

// Each test starts with an attached store that has taken a baseline list with totals of 1000 up
// and 1000 down. From then on, later totals count only as growth over the last list.
class LoggedStoreTest : public StoreTest {
protected:
    void SetUp() override {
        store = makeStore();
        attach(*store);
        store->ingest(snapshot(1000, 1000), clock.now()); // the baseline
    }
    // Gives the host's row in the current day, or null if it has none.
    const HostStat* host(const char* key) const {
        return store->current->hosts.find(QString::fromLatin1(key));
    }
    // The bytes given to named hosts; comparing it with the day's totals shows what stayed
    // unattributed.
    qint64 hostBytes() const {
        qint64 sum = 0;
        for (const HostStat& row : store->current->hosts.rows())
            sum += row.up + row.down;
        return sum;
    }
    std::unique_ptr<TrafficStats> store;
};

// Growth from the baseline is 200 up and 5000 down, and the announced host is the only one that
// can have moved it, so it gets all of it. Since its route went through a node, proxied is 5200
// and the day's proxied totals grow by the same.
TEST_F(LoggedStoreTest, AShortConnectionSeenOnlyInTheLogCountsAVisitAndGetsTheBytesNoOneElseCanHave) {
    clock.advance(300ms);
    store->noteRouted(announced(QStringLiteral("short.example"), 40001, viaNode), clock.now());
    ASSERT_TRUE(host("short.example"));
    EXPECT_EQ(host("short.example")->count, 1);
    EXPECT_EQ(host("short.example")->via, viaNode.first());
    // A visit alone already marks the day as needing a save, before any bytes are known.
    EXPECT_TRUE(store->dirty);

    // It closed before the next list: the totals grew by its bytes, and only it can have moved them.
    clock.advance(700ms);
    store->ingest(snapshot(1200, 6000), clock.now());
    // lastSeen is the time of the list, in seconds.
    EXPECT_EQ(*host("short.example"), (HostStat{QStringLiteral("short.example"), 1, 200, 5000,
                                                clock.nowMs() / 1000, viaNode.first(), 5200}));
    EXPECT_EQ(store->current->pUp, 200);
    EXPECT_EQ(store->current->pDown, 5000);

    // A direct one the next second: the proxy share follows its route, not the day's so far.
    clock.advance(1s);
    store->noteRouted(announced(QStringLiteral("direct.example"), 40002, viaDirect), clock.now());
    store->ingest(snapshot(1300, 7000), clock.now());
    EXPECT_EQ(host("direct.example")->down, 1000);
    EXPECT_EQ(host("direct.example")->proxied, 0);
    EXPECT_EQ(store->current->pDown, 5000);
}

// An announcement and a listed connection from the same source key within pairWindowMs are one
// visit, in whichever order they come.
TEST_F(LoggedStoreTest, AConnectionAnnouncedAndListedCountsOnceWhicheverComesFirst) {
    // Announced first, listed after.
    store->noteRouted(announced(QStringLiteral("a.example"), 40001, viaNode), clock.now());
    clock.advance(1s);
    store->ingest(snapshot(1100, 1100,
                           {from(QStringLiteral("1"), QStringLiteral("a.example"),
                                 QStringLiteral("127.0.0.1:40001"), 100, 100, viaNode, startedAt(0))}),
                  clock.now());
    // The announcement had already counted the visit, so the listing adds bytes but not a second
    // visit.
    EXPECT_EQ(host("a.example")->count, 1);
    EXPECT_EQ(host("a.example")->up, 100);

    // Listed first, announced after; then a second connection from the same source (a reused
    // keep-alive connection of the proxy port) is one more visit.
    clock.advance(1s);
    store->ingest(snapshot(1150, 1100,
                           {from(QStringLiteral("1"), QStringLiteral("a.example"),
                                 QStringLiteral("127.0.0.1:40001"), 100, 100, viaNode, startedAt(-1000)),
                            from(QStringLiteral("2"), QStringLiteral("b.example"),
                                 QStringLiteral("127.0.0.1:40002"), 50, 0, viaNode, startedAt(0))}),
                  clock.now());
    store->noteRouted(announced(QStringLiteral("b.example"), 40002, viaNode), clock.now());
    // The first announcement pairs with the connection already listed from port 40002.
    EXPECT_EQ(host("b.example")->count, 1);
    store->noteRouted(announced(QStringLiteral("b.example"), 40002, viaNode), clock.now());
    // Nothing is left to pair with, so a second announcement from the same port is a new visit.
    EXPECT_EQ(host("b.example")->count, 2);

    // Long after, the same source port is a new connection again.
    clock.advance(std::chrono::milliseconds(TrafficStats::pairWindowMs + 1000));
    store->ingest(snapshot(1150, 1100,
                           {from(QStringLiteral("3"), QStringLiteral("c.example"),
                                 QStringLiteral("127.0.0.1:40002"), 0, 0, viaNode, startedAt(0))}),
                  clock.now());
    EXPECT_EQ(host("c.example")->count, 1);
}

// Bytes go to a host only when exactly one host can have moved them. With two candidates the bytes
// count in the day's totals but in no host's row.
TEST_F(LoggedStoreTest, BytesThatMoreThanOneHostCanHaveMovedStayUnattributed) {
    // Two short connections to different hosts in one second.
    store->noteRouted(announced(QStringLiteral("a.example"), 40001, viaNode), clock.now());
    store->noteRouted(announced(QStringLiteral("b.example"), 40002, viaNode), clock.now());
    clock.advance(1s);
    store->ingest(snapshot(1500, 9000), clock.now());
    EXPECT_EQ(host("a.example")->count, 1);
    EXPECT_EQ(host("b.example")->count, 1);
    EXPECT_EQ(hostBytes(), 0);
    // Growth from the baseline is 500 up and 8000 down, and it still counts in the day's totals.
    EXPECT_EQ(store->current->up + store->current->down, 500 + 8000);
    // Both went through a node: the route is known even though the host is not.
    EXPECT_EQ(store->current->pUp + store->current->pDown, 8500);

    // A listed connection that closed, and a short one to another host: unattributed as well.
    clock.advance(1s);
    // a.example is listed with 100 up and then goes away. On the next list, the 100 up and 3000
    // down of growth could be from its unseen last bytes or from b.example, so neither gets them.
    // Only the 100 that was listed is attributed.
    store->ingest(snapshot(1600, 9000,
                           {from(QStringLiteral("1"), QStringLiteral("a.example"),
                                 QStringLiteral("127.0.0.1:40003"), 100, 0, viaNode, startedAt(0))}),
                  clock.now());
    store->noteRouted(announced(QStringLiteral("b.example"), 40004, viaDirect), clock.now());
    clock.advance(1s);
    store->ingest(snapshot(1700, 12000), clock.now());
    EXPECT_EQ(hostBytes(), 100);
    EXPECT_EQ(host("b.example")->count, 2);

    // A rejected announcement carries nothing: the bytes go to the one host that can have them.
    store->noteRouted(announced(QStringLiteral("ads.example"), 40005, {QStringLiteral("REJECT")}),
                      clock.now());
    store->noteRouted(announced(QStringLiteral("c.example"), 40006, viaDirect), clock.now());
    clock.advance(1s);
    store->ingest(snapshot(1700, 12300), clock.now());
    EXPECT_EQ(host("c.example")->down, 300);
    EXPECT_EQ(host("ads.example")->down, 0);
}

// 400 given while the list had not caught up are part of the 1000 the connection later shows. Only
// the remaining 600 are added, so host and day both end at 1000 down, not 1400.
TEST_F(LoggedStoreTest, BytesGivenWhileTheListMissedAConnectionAreNotCountedTwiceWhenItShowsUp) {
    // Announced while the list was being fetched: the list does not have it yet.
    store->noteRouted(announced(QStringLiteral("late.example"), 40001, viaNode), clock.now());
    clock.advance(1s);
    store->ingest(snapshot(1000, 1400), clock.now());
    EXPECT_EQ(host("late.example")->down, 400);
    // The next list shows it with everything it moved so far.
    clock.advance(1s);
    store->ingest(snapshot(1000, 2000,
                           {from(QStringLiteral("1"), QStringLiteral("late.example"),
                                 QStringLiteral("127.0.0.1:40001"), 0, 1000, viaNode, startedAt(-1500))}),
                  clock.now());
    EXPECT_EQ(host("late.example")->down, 1000);
    EXPECT_EQ(host("late.example")->count, 1);
    EXPECT_EQ(store->current->down, 1000);
}

TEST_F(StoreTest, TheStoreFollowsTheLogOfTheAttachedCoreOnlyWhileAttached) {
    auto store = makeStore();
    store->noteRouted(announced(QStringLiteral("early.example"), 40001, viaNode), clock.now());
    // Not attached, so there is no current day and the announcement is dropped.
    EXPECT_FALSE(store->current); // not attached: nothing counts
    attach(*store);
    ASSERT_TRUE(waitUntil([&] { return controller.openLogs() == 1; }));
    // Goes through the real stream and parser; the row's via is node-a, the innermost chain.
    controller.log(announcement("[TCP] 127.0.0.1:40002 --> log.example:443 match Match using Proxy[node-a]"));
    ASSERT_TRUE(waitUntil(
        [&] { return store->current && store->current->hosts.find(QStringLiteral("log.example")); }));
    const HostStat* row = store->current->hosts.find(QStringLiteral("log.example"));
    EXPECT_EQ(row->count, 1);
    EXPECT_EQ(row->via, QStringLiteral("node-a"));

    // The core stops: no stream without it; statistics off: none either.
    api.reset();
    runTask(store->_tick());
    EXPECT_FALSE(store->logStream);
    EXPECT_TRUE(waitUntil([&] { return controller.openLogs() == 0; }));
    api = std::make_shared<ClashApi>(controller.address(), QString());
    runTask(store->_tick());
    ASSERT_TRUE(waitUntil([&] { return controller.openLogs() == 1; }));
    // Detaching closes the stream even while a core is running.
    runTask(store->detach());
    EXPECT_FALSE(store->logStream);
    EXPECT_TRUE(waitUntil([&] { return controller.openLogs() == 0; }));
}

} // namespace
