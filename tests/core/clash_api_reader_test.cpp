// The core's replies are read on demand, straight into records: what the records never use is still
// checked, so a body is taken exactly where a full parse of it would be.
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/clash_api.h"
#include "run_task.h"
#include "sim_helpers.h"

using sim_helpers::CannedServer;
using test_support::runTask;

namespace {

const QString unreadable = QStringLiteral("controller reply is not readable JSON");

// What parseConnections raises for `body`; empty when it reads it.
QString errorOf(const QByteArray& body) {
    try {
        ClashApi::parseConnections(body);
    } catch (const ControllerException& e) {
        return e.message();
    }
    return QString();
}

// One connection with a member of every kind the records skip (nested, escaped, numbers of every
// form, literals) and with every member the records read.
const char* const sample = R"({"downloadTotal":10240,"uploadTotal":2048.5,"connections":[
  {"id":"c\u0031","metadata":{"network":"tcp","type":"HTTPS","sourceIP":"127.0.0.1","sourcePort":"54321",
   "destinationIP":"93.184.215.14","destinationPort":"443","host":"exa\"mple.com","sniffHost":"",
   "sourceGeoIP":null,"uid":0,"dscp":-1.5e-3,"specialRules":"\ud83c\uddef \\ \/ \n","inboundPort":7890,
   "extra":{"a":[true,false,null,{"b":[]}],"c":{}}},
   "upload":517,"download":4321,"start":"2025-02-10T09:30:01+08:00","chains":["node-a","Proxy"],
   "rule":"Match","rulePayload":"","other":[1,"2",[3.25E+2]]},
  {"id":"c2","chains":[]}],
 "memory":0})";

TEST(ClashApiReader, SampleIsRead) {
    const auto snapshot = ClashApi::parseConnections(sample);
    EXPECT_EQ(snapshot.uploadTotal, 2048);
    ASSERT_EQ(snapshot.connections.size(), 2);
    EXPECT_EQ(snapshot.connections[0].id, QStringLiteral("c1"));
    EXPECT_EQ(snapshot.connections[0].target, QStringLiteral("exa\"mple.com:443"));
    EXPECT_EQ(snapshot.connections[1].id, QStringLiteral("c2"));
}

// Every one-byte change of the sample and every cut of it: the reader raises exactly where a full
// parse refuses the body, whether the damage lies in a member the records read or in one they skip.
TEST(ClashApiReader, DamagedBodiesFailExactlyWhereAFullParseDoes) {
    const QByteArray body(sample);
    const char replacements[] = {'"', '{', '}', '[', ']', ',', ':',    '\\',   ' ',    'x',
                                 '0', '-', 'e', '.', 'n', 't', '\x01', '\x7f', '\xc3', '\xff'};
    const auto check = [](const QByteArray& damaged) {
        const bool accepted = nlohmann::json::accept(damaged.begin(), damaged.end());
        const QString error = errorOf(damaged);
        EXPECT_EQ(error, accepted ? QString() : unreadable) << damaged.toStdString();
    };
    for (qsizetype at = 0; at < body.size(); ++at) {
        if (at > 0) // an empty body is no reply at all
            check(body.left(at));
        for (char replacement : replacements) {
            if (body[at] == replacement)
                continue;
            QByteArray damaged = body;
            damaged[at] = replacement;
            check(damaged);
        }
    }
}

TEST(ClashApiReader, HostileBodiesAreUnreadable) {
    const char* const cases[] = {
        // invalid UTF-8, read and skipped
        "{\"connections\":[{\"id\":\"\xff\"}]}",
        "{\"connections\":[{\"metadata\":{\"type\":\"\xc0\xaf\"}}]}",
        "{\"memory\":\"\xed\xa0\x80\"}", // a surrogate written as UTF-8
        // broken escapes and raw control characters in skipped strings and keys
        R"({"memory":"\ud800"})",
        R"({"memory":"\udc00x"})",
        R"({"memory":"\x"})",
        "{\"memory\":\"a\tb\"}",
        R"({"mem\qory":1})",
        // numbers and literals no parse takes, where nothing reads them
        R"({"memory":01})",
        R"({"memory":1.})",
        R"({"memory":-})",
        R"({"memory":1e400})",
        R"({"memory":+1})",
        R"({"memory":tru})",
        R"({"memory":nul})",
        R"({"memory":True})",
        R"({"connections":[{"download":1e400}]})",
        // structure broken inside a skipped value
        R"({"memory":[1}})",
        R"({"memory":{"a" 1}})",
        R"({"memory":{"a":1,}})",
        R"({"memory":[1,]})",
        R"({"memory":{1:2}})",
        // more than one value, or none
        R"({"connections":null} {})",
        R"({"connections":null} x)",
        R"({}})",
        " ",
        "5 6",
        R"([1,{]})",
    };
    for (const char* body : cases)
        EXPECT_EQ(errorOf(body), unreadable) << body;
}

TEST(ClashApiReader, OtherValuesThanAnObjectAreAnEmptySnapshot) {
    for (const char* body : {"5", "\"x\"", "null", "true", "[1,{\"connections\":[{}]}]", " {} \n"}) {
        const auto snapshot = ClashApi::parseConnections(body);
        EXPECT_TRUE(snapshot.connections.isEmpty()) << body;
        EXPECT_EQ(snapshot.uploadTotal, 0) << body;
    }
}

// Nesting counts from the top of the body whether a member is read as text or skipped: 128 levels
// are read, 129 are not.
TEST(ClashApiReader, NestingIsBoundedWhereverItIs) {
    // The body's object, the list and the connection are three levels.
    const auto body = [](const char* member, int levels) {
        return QByteArray(R"({"connections":[{")") + member + "\":" + QByteArray(levels, '[') +
               QByteArray(levels, ']') + "}]}";
    };
    for (const char* member : {"id", "skipped"}) {
        SCOPED_TRACE(member);
        EXPECT_EQ(errorOf(body(member, 125)), QString());
        EXPECT_EQ(errorOf(body(member, 126)), unreadable);
    }
    const auto snapshot = ClashApi::parseConnections(body("id", 125));
    ASSERT_EQ(snapshot.connections.size(), 1);
    EXPECT_EQ(snapshot.connections[0].id, QString(125, QLatin1Char('[')) + QString(125, QLatin1Char(']')));
    const QByteArray objects =
        R"({"connections":[{"metadata":{"host":)" + QByteArray(125, '[') + QByteArray(125, ']') + "}}]}";
    EXPECT_EQ(errorOf(objects), unreadable);
}

TEST(ClashApiReader, CountersOutOfRangeAreClamped) {
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    const struct {
        const char* number;
        qint64 expected;
    } cases[] = {
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"18446744073709551616", max},
        {"1e30", max},
        {"-1e30", min},
        {"-9223372036854775808", min},
        {"-5", -5},
        {"4321.7", 4321},
        {"-0.5", 0},
        {"1e-400", 0},
        {"\"12\"", 0},
        {"[12]", 0},
    };
    for (const auto& c : cases) {
        const QByteArray body = QByteArray(R"({"uploadTotal":)") + c.number +
                                R"(,"connections":[{"download":)" + c.number + "}]}";
        const auto snapshot = ClashApi::parseConnections(body);
        EXPECT_EQ(snapshot.uploadTotal, c.expected) << c.number;
        ASSERT_EQ(snapshot.connections.size(), 1);
        EXPECT_EQ(snapshot.connections[0].download, c.expected) << c.number;
    }
}

TEST(ClashApiReader, WrongTypesAndRepeatedKeys) {
    const auto snapshot = ClashApi::parseConnections(R"({"connections":[
        {"id":{"a" : [1, 2.50, true, null, "x\u00e9"]},"rule":false,"rulePayload":3,
         "chains":"node-a","metadata":[{"host":"h"}]},
        {"\u0069d":"escaped key","chains":["a"],"chains":null,
         "metadata":{"host":"first.example","process":"p"},
         "metadata":{"destinationIP":"1.1.1.1","destinationPort":"53","process":null,"processPath":"/bin/x"},
         "id":"later"}],
        "connections2":[{"id":"not the list"}]})");
    ASSERT_EQ(snapshot.connections.size(), 2);
    const ConnectionInfo& a = snapshot.connections[0];
    EXPECT_EQ(a.id,
              QStringLiteral(R"({"a":[1,2.5,true,null,"xé"]})")); // compact JSON, as every reader writes it
    EXPECT_EQ(a.rule, QStringLiteral("false(3)"));
    EXPECT_TRUE(a.chains.isEmpty());
    EXPECT_EQ(a.host, QString()); // metadata that is not an object is none
    const ConnectionInfo& b = snapshot.connections[1];
    EXPECT_EQ(b.id, QStringLiteral("later"));
    EXPECT_TRUE(b.chains.isEmpty());
    // The later "metadata" counts whole: nothing of the first one is left.
    EXPECT_EQ(b.host, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(b.target, QStringLiteral("1.1.1.1:53"));
    EXPECT_EQ(b.process, QStringLiteral("/bin/x"));

    const auto later = ClashApi::parseConnections(R"({"connections":[{"id":"a"}],"connections":null})");
    EXPECT_TRUE(later.connections.isEmpty());
}

// The process, the inbound and the start time: read when given, empty when missing or null, and of
// another type in their compact JSON form like every text member; a value nested too deep makes the
// reply unreadable.
TEST(ClashApiReader, ProcessInboundAndStart) {
    const struct {
        const char* connection;
        QString process;
        QString inbound;
        QString start;
    } cases[] = {
        {R"({"metadata":{"process":"chrome.exe","processPath":"/opt/chrome","inboundName":"DEFAULT-MIXED"},
            "start":"2025-02-10T09:30:01.123456789+08:00"})",
         QStringLiteral("chrome.exe"), QStringLiteral("DEFAULT-MIXED"),
         QStringLiteral("2025-02-10T09:30:01.123456789+08:00")},
        {R"({"metadata":{"processPath":"/usr/bin/curl","inboundName":"DEFAULT-TUN"}})",
         QStringLiteral("/usr/bin/curl"),
         QStringLiteral("DEFAULT-TUN"),
         {}},
        {R"({"metadata":{"host":"a.example"},"start":null})", {}, {}, {}},
        {R"({"metadata":{"inboundName":null,"process":null}})", {}, {}, {}},
        {R"({"metadata":{"inboundName":7890,"process":["x"]},"start":12})", QStringLiteral(R"(["x"])"),
         QStringLiteral("7890"), QStringLiteral("12")},
        {R"({"metadata":{"inboundName":{"a":true}},"start":{"t":1}})",
         {},
         QStringLiteral(R"({"a":true})"),
         QStringLiteral(R"({"t":1})")},
        {R"({"metadata":{"inboundName":"入站 A"}})", {}, QStringLiteral("入站 A"), {}},
    };
    for (const auto& c : cases) {
        const auto snapshot =
            ClashApi::parseConnections(QByteArray(R"({"connections":[)") + c.connection + "]}");
        ASSERT_EQ(snapshot.connections.size(), 1) << c.connection;
        const ConnectionInfo& info = snapshot.connections[0];
        EXPECT_EQ(info.process, c.process) << c.connection;
        EXPECT_EQ(info.inbound, c.inbound) << c.connection;
        EXPECT_EQ(info.start, c.start) << c.connection;
    }
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    EXPECT_EQ(errorOf(R"({"connections":[{"metadata":{"inboundName":)" + deep + "}}]}"), unreadable);
}

// The other replies go through the same reader: a status outside 2xx raises the status, a broken
// body raises as unreadable, and any other value than an object reads as nothing.
TEST(ClashApiReader, RepliesOfTheOtherOperations) {
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    const struct {
        int status;
        QByteArray body;
        std::optional<QString> selected; // getSelected's result when there is no error
        QString error;
    } cases[] = {
        {200, R"({"now":"a","all":["a","b"],"history":[{"delay":1}]})", QStringLiteral("a"), {}},
        {200, R"({"now":12})", QStringLiteral("12"), {}},
        {204, "", std::nullopt, {}},
        {200, "[1,2]", std::nullopt, {}},
        {200, R"({"now":null})", std::nullopt, {}},
        {500, R"({"message":"x"})", std::nullopt, QStringLiteral("controller HTTP 500")},
        {200, "{not json", std::nullopt, unreadable},
        {200, R"({"now":"a","history":[{"delay":1,}]})", std::nullopt, unreadable},
        {200, "{\"now\":\"a\",\"all\":[\"\xff\"]}", std::nullopt, unreadable},
        {200, R"({"now":"a","history":)" + deep + "}", std::nullopt, unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const QByteArray reply = CannedServer::http(c.status, c.body);
        CannedServer server([&reply](const QByteArray&) { return reply; });
        ClashApi api(server.address(), QString());
        QString error;
        try {
            EXPECT_EQ(runTask(api.getSelected()), c.selected);
        } catch (const ControllerException& e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error);
        // The same body to the readers of "/proxies", "/rules" and a delay: each raises where
        // getSelected does (a delay test that failed with its status is no reading, not an error).
        for (int op = 0; op < 3; ++op) {
            error.clear();
            try {
                if (op == 0)
                    runTask(api.getAllSelected());
                else if (op == 1)
                    runTask(api.getRules());
                else
                    runTask(api.proxyDelay(QStringLiteral("n")));
            } catch (const ControllerException& e) {
                error = e.message();
            }
            EXPECT_EQ(error, op == 2 && c.status >= 400 ? QString() : c.error) << op;
        }
    }
}

TEST(ClashApiReader, SelectedMembersWithRepeatedAndOddEntries) {
    CannedServer server([](const QByteArray&) {
        return CannedServer::http(200, R"({"proxies":{
            "A":{"now":"x","now":"y"},
            "B":{"now":"x"},"B":{"type":"Selector"},
            "C":["now"],
            "\u0044":{"history":[{"time":"t","delay":5}],"now":"z","all":["z"]}}})");
    });
    const auto selected = runTask(ClashApi(server.address(), QString()).getAllSelected());
    EXPECT_EQ(selected, (QMap<QString, QString>{{QStringLiteral("A"), QStringLiteral("y")},
                                                {QStringLiteral("D"), QStringLiteral("z")}}));
}

// A record's id, host, target, start and source are decoded into one block of memory: each still
// reads as a string of its own (its zero after its last character, a byte order mark kept where it
// stands, as QString::fromUtf8 keeps it; text of every UTF-8 length, ASCII first or not), lives on
// after the others and the snapshot, and changes alone.
TEST(ClashApiReader, ARecordsOwnTextsStandAlone) {
    const QByteArray body = R"({"connections":[
        {"id":"\ufeffïd-1","start":"2025-02-10T09:30:01+08:00","metadata":{"host":"例子.example",
         "destinationPort":"443","sourceIP":"::1","sourcePort":"5"}},
        {"id":"two 𝄞 ü\ufeff.","metadata":{"sniffHost":"b.example","sourceIP":"10.0.0.2"}}]})";
    QString id, target, source, second;
    {
        ConnectionsSnapshot snapshot = ClashApi::parseConnections(body);
        ASSERT_EQ(snapshot.connections.size(), 2);
        ConnectionInfo& a = snapshot.connections[0];
        const QList<std::pair<QString, QString>> expected = {
            {a.id, QStringLiteral("\ufeffïd-1")},
            {a.host, QStringLiteral("例子.example")},
            {a.target, QStringLiteral("例子.example:443")},
            {a.start, QStringLiteral("2025-02-10T09:30:01+08:00")},
            {a.source, QStringLiteral("::1:5")},
            {snapshot.connections[1].id, QStringLiteral("two 𝄞 ü\ufeff.")},
            {snapshot.connections[1].host, QStringLiteral("b.example")},
            {snapshot.connections[1].source, QStringLiteral("10.0.0.2")},
        };
        for (const auto& [text, want] : expected) {
            EXPECT_EQ(text, want);
            EXPECT_EQ(text.utf16()[text.size()], 0) << text.toStdString();
        }
        a.host.append(QStringLiteral(".changed"));
        a.start.clear();
        EXPECT_EQ(a.target, QStringLiteral("例子.example:443"));
        EXPECT_EQ(a.id, QStringLiteral("\ufeffïd-1"));
        id = a.id;
        target = a.target;
        source = a.source;
        second = snapshot.connections[1].id;
    }
    target.clear();
    source = QString();
    // The last string left of its record's block is changed in place, over where the others were.
    id.append(QStringLiteral(" and more text than the block had room for"));
    id.replace(0, 1, QStringLiteral("I"));
    EXPECT_EQ(id, QStringLiteral("Iïd-1 and more text than the block had room for"));
    EXPECT_EQ(second, QStringLiteral("two 𝄞 ü\ufeff."));
}

} // namespace
