/*
 * Tests ClashApi at three levels: its static reply readers (_check and parseConnections) on fixed
 * bodies, its methods against a CannedServer that records each raw request and answers with a
 * fixed reply, and its methods against a simulator process started for each test from a profile
 * written to a temporary directory. Each coroutine is run to its result with runTask, and a
 * ControllerException it throws is caught to compare its message. The simulator fixture must pick
 * a port, write the profile, start the process and then wait for a ping to succeed before any test
 * body runs.
 */
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clash_api.h"
#include "run_task.h"
#include "sim_helpers.h"
#include "temp_data_dir.h"

using nlohmann::json;
using sim_helpers::CannedServer;
using test_support::runTask;

namespace {

// Wraps a raw literal in a QByteArray so the tests below can hand bodies straight to the reader.
ConnectionsSnapshot parse(const char* body) {
    return ClashApi::parseConnections(QByteArray(body));
}

// --- Reply handling ----------------------------------------------------------------------------

TEST(ClashApiReplies, CheckCarriesTheScrubbedMessage) {
    // An error message is "controller HTTP <status>", followed by ": <message>" only when the body
    // has a usable message: a string is scrubbed of home paths, hosts and IPs, a number becomes
    // its text, and a null message or a non-JSON body leaves the status alone.
    const struct {
        LocalHttp::Reply reply;
        QString expected; // empty: no error
    } cases[] = {
        {{204, ""}, QString()},
        {{400, R"({"message":"Selector update error: proxy not exist"})"},
         QStringLiteral("controller HTTP 400: Selector update error: proxy not exist")},
        {{400, R"({"message":"stat /home/u/x.yaml: lookup sub.example.com on 8.8.8.8:53"})"},
         QStringLiteral("controller HTTP 400: stat /home/<user>/x.yaml: lookup <host> on <ip>:53")},
        {{500, R"({"message":null})"}, QStringLiteral("controller HTTP 500")},
        {{502, "<html>bad gateway</html>"}, QStringLiteral("controller HTTP 502")},
        {{401, R"({"message":42})"}, QStringLiteral("controller HTTP 401: 42")},
    };
    for (const auto& c : cases) {
        if (c.expected.isEmpty()) {
            EXPECT_NO_THROW(ClashApi::_check(c.reply));
            continue;
        }
        try {
            ClashApi::_check(c.reply);
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run after
            // one that failed to throw.
            ADD_FAILURE() << "no error for " << c.reply.status;
        } catch (const ControllerException& e) {
            EXPECT_EQ(e.message(), c.expected);
        }
    }
}

TEST(ClashApiReplies, ConnectionRecords) {
    // Non-object entries in the list ("not an object", 5, null) are dropped, so six entries give
    // three records; a fractional total such as 10240.9 is cut to 10240.
    const auto snapshot = parse(R"({"downloadTotal":10240.9,"uploadTotal":2048,"connections":[
        {"id":"c1","metadata":{"type":"HTTPS","sourceGeoIP":null,"uid":0,"inboundPort":"7890","network":"tcp","sourceIP":"127.0.0.1","sourcePort":"54321","destinationIP":"93.184.215.14",
          "destinationPort":"443","host":"example.com","sniffHost":"","process":null,"processPath":"C:/x/app.exe"},
         "upload":517,"download":4321.7,"start":"2025-02-10T09:30:01+08:00","chains":["node-a","Proxy"],
         "rule":"DomainSuffix","rulePayload":"example.com"},
        {"id":7,"metadata":{"network":"udp","sourceIP":"","sourcePort":"1","destinationIP":"1.1.1.1","destinationPort":"",
          "host":"","sniffHost":"sniffed.example","process":""},"chains":["DIRECT"],"rule":"Match","rulePayload":""},
        {"chains":[1,"x"]},
        "not an object", 5, null]})");
    EXPECT_EQ(snapshot.downloadTotal, 10240);
    EXPECT_EQ(snapshot.uploadTotal, 2048);
    ASSERT_EQ(snapshot.connections.size(), 3);

    const ConnectionInfo& a = snapshot.connections[0];
    EXPECT_EQ(a.id, QStringLiteral("c1"));
    EXPECT_EQ(a.host, QStringLiteral("example.com"));
    // Target is host plus ":" plus destinationPort when both are present.
    EXPECT_EQ(a.target, QStringLiteral("example.com:443"));
    EXPECT_EQ(a.download, 4321);
    EXPECT_EQ(a.upload, 517);
    EXPECT_EQ(a.chains, QStringList({QStringLiteral("node-a"), QStringLiteral("Proxy")}));
    EXPECT_EQ(a.rule, QStringLiteral("DomainSuffix(example.com)"));
    EXPECT_EQ(a.network, QStringLiteral("tcp"));
    // Process falls back to processPath when process is null.
    EXPECT_EQ(a.process, QStringLiteral("C:/x/app.exe")); // null process falls back to the path
    EXPECT_EQ(a.source, QStringLiteral("127.0.0.1:54321"));
    EXPECT_EQ(a.destination, QStringLiteral("93.184.215.14:443"));
    EXPECT_EQ(a.start, QStringLiteral("2025-02-10T09:30:01+08:00"));

    const ConnectionInfo& b = snapshot.connections[1];
    EXPECT_EQ(b.id, QStringLiteral("7")); // numbers are taken as text
    // An empty host is replaced by sniffHost, and an empty destinationPort leaves the target as
    // the bare destination IP.
    EXPECT_EQ(b.host, QStringLiteral("sniffed.example"));
    EXPECT_EQ(b.target, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(b.rule, QStringLiteral("Match"));
    EXPECT_EQ(b.process, QString()); // an empty process text is kept
    // The source needs a sourceIP; a port of "1" alone does not make one.
    EXPECT_EQ(b.source, QString());  // no IP: no source
    EXPECT_EQ(b.destination, QStringLiteral("1.1.1.1"));

    const ConnectionInfo& c = snapshot.connections[2]; // no metadata at all
    EXPECT_EQ(c.id, QString());
    // Chain entries of another type are kept as their text rather than dropped.
    EXPECT_EQ(c.chains, QStringList({QStringLiteral("1"), QStringLiteral("x")}));
    for (const QString& field : {c.host, c.target, c.source, c.destination, c.network, c.process})
        EXPECT_EQ(field, QString());
}

// A null list and a missing key both give no records, and missing totals read as 0.
TEST(ClashApiReplies, NullOrMissingConnectionsIsAnEmptyList) {
    EXPECT_TRUE(
        parse(R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})").connections.isEmpty());
    const auto empty = parse("{}");
    EXPECT_TRUE(empty.connections.isEmpty());
    EXPECT_EQ(empty.uploadTotal, 0);
}

TEST(ClashApiReplies, RepliesNestedPastTheLimitAreUnreadable) {
    // A reply nested deeper than any the core sends is refused before it is built, so no record
    // reader recurses through it.
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    EXPECT_THROW(
        ClashApi::parseConnections(R"({"connections":[{"id":"1","metadata":{"host":)" + deep + "}}]}"),
        ControllerException);
    try {
        // An error body too deeply nested to read does not turn into an unreadable-reply error:
        // _check still raises with the status alone.
        ClashApi::_check({400, R"({"message":)" + deep + "}"});
        ADD_FAILURE() << "no error";
    } catch (const ControllerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("controller HTTP 400"));
    }
}

// --- Against canned replies -----------------------------------------------------------------------

TEST(ClashApiCanned, EncodesNamesAndSendsTheSecret) {
    CannedServer server([](const QByteArray&) { return CannedServer::http(204, ""); });
    // The fourth argument is the URL the controller is asked to test delays against; it appears,
    // percent-encoded, as the url query parameter of the second request.
    ClashApi api(server.address(), QStringLiteral("s3cret"), {},
                 QStringLiteral("http://203.0.113.9/generate_204"));
    runTask(api.selectProxy(QStringLiteral("My Group/1"), QStringLiteral("🇯🇵 Tokyo 01")));
    runTask(api.proxyDelay(QStringLiteral("🇯🇵 a/b c")));
    ASSERT_EQ(server.requests.size(), 2);
    const QByteArray put = server.requests[0];
    // The group name is one encoded path segment: the blank becomes %20 and the slash %2F, so the
    // controller cannot split it, while the JSON body carries the chosen name unencoded.
    EXPECT_TRUE(put.startsWith("PUT /proxies/My%20Group%2F1 HTTP/1.1\r\n")) << put.toStdString();
    EXPECT_TRUE(put.toLower().contains("authorization: bearer s3cret\r\n"));
    EXPECT_TRUE(put.endsWith(R"({"name":"🇯🇵 Tokyo 01"})"));
    EXPECT_TRUE(
        server.requests[1].startsWith("GET "
                                      "/proxies/%F0%9F%87%AF%F0%9F%87%B5%20a%2Fb%20c/"
                                      "delay?url=http%3A%2F%2F203.0.113.9%2Fgenerate_204&timeout=5000 "))
        << server.requests[1].toStdString();
}

TEST(ClashApiCanned, PathSyntaxInNamesIsEncodedOnTheWire) {
    CannedServer server([](const QByteArray&) { return CannedServer::http(204, ""); });
    ClashApi api(server.address(), QStringLiteral("s3cret"));
    // "." and ".." are encoded because a URL path treats them as the current and parent segment,
    // while "..." and "a.b" are ordinary text; "%" is encoded so a name "%2E" is not read back as
    // "."; "?" and "#" would otherwise start the query or fragment.
    const std::pair<const char*, const char*> cases[] = {
        {".", "%2E"}, {"..", "%2E%2E"}, {"...", "..."},   {"a.b", "a.b"},         {"%", "%25"},
        {"?", "%3F"}, {"#", "%23"},     {"%2E", "%252E"}, {"a?b#c", "a%3Fb%23c"},
    };
    for (const auto& [name, segment] : cases) {
        SCOPED_TRACE(name);
        // Cleared per case so the delay request is always index 0 and the selection index 1.
        server.requests.clear();
        runTask(api.proxyDelay(QString::fromUtf8(name)));
        runTask(api.selectProxy(QString::fromUtf8(name), QStringLiteral("x")));
        ASSERT_EQ(server.requests.size(), 2);
        const QByteArray delay = server.requests[0];
        EXPECT_TRUE(delay.startsWith("GET /proxies/" + QByteArray(segment) + "/delay?url="))
            << delay.toStdString();
        EXPECT_TRUE(delay.toLower().contains("authorization: bearer s3cret\r\n"));
        const QByteArray select = server.requests[1];
        EXPECT_TRUE(select.startsWith("PUT /proxies/" + QByteArray(segment) + " HTTP/1."))
            << select.toStdString();
        EXPECT_TRUE(select.endsWith(R"({"name":"x"})"));
    }
}

TEST(ClashApiCanned, NoSecretNoHeader) {
    CannedServer server([](const QByteArray&) { return CannedServer::http(200, R"({"version":"x"})"); });
    ClashApi api(server.address(), QString());
    runTask(api.ping());
    ASSERT_EQ(server.requests.size(), 1);
    // An empty secret sends no Authorization header at all, not an empty bearer.
    EXPECT_FALSE(server.requests[0].toLower().contains("authorization"));
}

// Only a positive numeric delay is a reading: zero, a numeric string, a missing delay and the 408,
// 504 and 503 refusals all read as nullopt without an error.
TEST(ClashApiCanned, DelayReadings) {
    const struct {
        QByteArray reply;
        std::optional<int> expected;
    } cases[] = {
        {CannedServer::http(200, R"({"delay":143})"), 143},
        {CannedServer::http(200, R"({"delay":0})"), std::nullopt},
        {CannedServer::http(200, R"({"delay":"143"})"), std::nullopt},
        {CannedServer::http(200, R"({})"), std::nullopt},
        {CannedServer::http(408, R"({"message":"Timeout"})"), std::nullopt},
        {CannedServer::http(504, R"({"message":"Timeout"})"), std::nullopt},
        {CannedServer::http(503, R"({"message":"An error occurred in the delay test"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        CannedServer server([&c](const QByteArray&) { return c.reply; });
        ClashApi api(server.address(), QStringLiteral("k"));
        EXPECT_EQ(runTask(api.proxyDelay(QStringLiteral("n"))), c.expected) << c.reply.toStdString();
    }
    // A 3xx status is not a failed test but an error, because only statuses from 400 up read as no
    // reading.
    CannedServer redirect([](const QByteArray&) { return CannedServer::http(302, ""); });
    EXPECT_THROW(runTask(ClashApi(redirect.address(), QString()).proxyDelay(QStringLiteral("n"))),
                 ControllerException);
}

TEST(ClashApiCanned, PingRefusesAnythingButOk) {
    CannedServer server(
        [](const QByteArray&) { return CannedServer::http(401, R"({"message":"Unauthorized"})"); });
    try {
        runTask(ClashApi(server.address(), QStringLiteral("wrong")).ping());
        FAIL() << "no error";
    } catch (const ControllerException& e) {
        // Ping has its own message form, naming the status without the body's message.
        EXPECT_EQ(e.message(), QStringLiteral("controller not ready (HTTP 401)"));
    }
}

TEST(ClashApiCanned, SelectedMembersAndRules) {
    CannedServer server([](const QByteArray& request) {
        // The trailing blank in the request line tells the list of all proxies apart from
        // "/proxies/GLOBAL".
        if (request.startsWith("GET /proxies "))
            return CannedServer::http(200,
                                      R"({"proxies":{"node":{"type":"Shadowsocks"},"Proxy":{"now":"node"},
                "GLOBAL":{"now":"DIRECT"},"Odd":{"now":null},"Auto":{"now":12}}})");
        if (request.startsWith("GET /proxies/GLOBAL "))
            return CannedServer::http(200, R"({"now":"Proxy"})");
        return CannedServer::http(
            200, R"({"rules":[{"type":"DomainSuffix","payload":"example.com","proxy":"Proxy","size":-1},
            {"type":"Match"},"junk"]})");
    });
    ClashApi api(server.address(), QStringLiteral("k"));
    const auto selected = runTask(api.getAllSelected());
    // Only groups whose "now" is present and not null appear: the plain node and "Odd" are left
    // out, and a numeric "now" is kept as its text.
    EXPECT_EQ(selected, (QMap<QString, QString>{{QStringLiteral("Proxy"), QStringLiteral("node")},
                                                {QStringLiteral("GLOBAL"), QStringLiteral("DIRECT")},
                                                {QStringLiteral("Auto"), QStringLiteral("12")}}));
    // getSelected reads "now" of the GLOBAL group.
    EXPECT_EQ(runTask(api.getSelected()), QStringLiteral("Proxy"));
    const auto rules = runTask(api.getRules());
    // The "junk" entry is not an object and is dropped; missing fields of a rule read as empty.
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0], (RuleEntry{QStringLiteral("DomainSuffix"), QStringLiteral("example.com"),
                                   QStringLiteral("Proxy")}));
    EXPECT_EQ(rules[1], (RuleEntry{QStringLiteral("Match"), QString(), QString()}));
}

TEST(ClashApiCanned, CloseConnectionsViaCountsEachClosedConnectionOnce) {
    // Names match against a connection's chains: "both" matches two names yet must be deleted
    // once, "other" matches none, the empty id is never deleted, and the reply "CLOSE" is no HTTP
    // reply, so closing "fails" errors while "leaf" after it is still closed; the count, 2, is of
    // successful deletes only.
    CannedServer server([](const QByteArray& request) -> QByteArray {
        if (request.startsWith("GET /connections "))
            return CannedServer::http(200, R"({"connections":[
                {"id":"both","chains":["node a","Proxy"]},
                {"id":"other","chains":["node b","Else"]},
                {"id":"","chains":["node a"]},
                {"id":"fails","chains":["Proxy"]},
                {"id":"leaf","chains":["node a"]}]})");
        if (request.startsWith("DELETE /connections/fails "))
            return "CLOSE";
        return CannedServer::http(204, "");
    });
    ClashApi api(server.address(), QStringLiteral("k"));
    const int closed = runTask(api.closeConnectionsVia({QStringLiteral("node a"), QStringLiteral("Proxy")}));
    EXPECT_EQ(closed, 2);
    int deletesOfBoth = 0;
    for (const auto& r : server.requests)
        deletesOfBoth += r.startsWith("DELETE /connections/both ") ? 1 : 0;
    EXPECT_EQ(deletesOfBoth, 1);
    for (const auto& r : server.requests)
        EXPECT_FALSE(r.startsWith("DELETE /connections/other ") || r.startsWith("DELETE /connections/ "));
}

TEST(ClashApiCanned, TransportErrorsPropagate) {
    // A free port with no listener makes every request fail at the transport.
    const int port = sim_helpers::freePort(); // nothing listens there
    ClashApi api(QStringLiteral("127.0.0.1:%1").arg(port), QString());
    EXPECT_THROW(runTask(api.getConnections()), ControllerException);
    // closeConnectionsVia raises when its listing of connections fails, rather than returning 0.
    EXPECT_THROW(runTask(api.closeConnectionsVia({QStringLiteral("x")})), ControllerException);
}

// --- Against the simulator ------------------------------------------------------------------------

// The simulator's profile with a slow node and names that are path syntax when written into a URL:
// each must reach its own proxy. ".." is a group.
nlohmann::ordered_json clashApiProfile(int port) {
    // Each added node gets an x-sim-delay that is also its expected delay below, so a request that
    // reached the wrong proxy shows a wrong number.
    auto p = sim_helpers::profile(port, QStringLiteral("s3cret"));
    const std::pair<const char*, int> proxies[] = {{"lag", 1200}, {".", 11},   {"%", 13},    {"?", 14},
                                                   {"#", 15},     {"%2E", 16}, {"delay", 17}};
    for (const auto& [name, delay] : proxies)
        p["proxies"].push_back(
            {{"name", name}, {"type", "ss"}, {"server", "192.0.2.7"}, {"port", 443}, {"x-sim-delay", delay}});
    // "%" is the group's first member and the one current at start, so ".." first reads "%"'s
    // delay of 13.
    p["proxy-groups"].push_back({{"name", ".."}, {"type", "select"}, {"proxies", {"%", "?", "#"}}});
    return p;
}

class ClashApiSim : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is chosen before the profile is written because the profile is built from it.
        port = sim_helpers::freePort();
        profilePath = dir.filePath(QStringLiteral("runtime.json"));
        dir.write(QStringLiteral("runtime.json"), QByteArray::fromStdString(clashApiProfile(port).dump()));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KARVI_SIM_TIMEOUT_WAIT_MS"), QStringLiteral("100"));
        sim.setProcessEnvironment(env);
        sim.start(sim_helpers::simulatorPath(),
                  {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"), profilePath});
        ASSERT_TRUE(sim.waitForStarted()) << sim.errorString().toStdString();
        api = std::make_unique<ClashApi>(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("s3cret"));
        // Ping is retried, each try limited to two seconds, until the simulator answers; any
        // exception counts as not ready yet.
        ASSERT_TRUE(test_support::waitUntil([this] {
            try {
                runTask(api->ping(), std::chrono::seconds(2));
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }));
    }
    void TearDown() override {
        // The simulator is stopped and waited for here, so it has ended before the fixture's
        // members, the data directory among them, are destroyed.
        sim.kill();
        sim.waitForFinished();
    }

    // Returns the ControllerException message of a task, or an empty string when it succeeds.
    QString errorOf(QCoro::Task<void> task) {
        try {
            runTask(std::move(task));
        } catch (const ControllerException& e) {
            return e.message();
        }
        return QString();
    }

    // Declared first, so the directory is destroyed last, after the process and the client.
    TempDataDir dir;
    QProcess sim;
    int port = 0;
    QString profilePath;
    std::unique_ptr<ClashApi> api;
};

TEST_F(ClashApiSim, DelaysOfNamesWithBlanksSlashesAndEmoji) {
    // Names with a blank, a slash and emoji reach their nodes; timeouts (504), failures (503) and
    // unknown names (404) read as no delay, not as errors.
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("node a"))), 140);
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("🇯🇵 Tokyo/01"))), 90);
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("slow"))), std::nullopt);   // 504
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("broken"))), std::nullopt); // 503
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("zero"))), std::nullopt);
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("REJECT"))), std::nullopt);
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("no such node"))), std::nullopt); // 404
}

TEST_F(ClashApiSim, NamesThatArePathSyntaxReachTheirOwnProxy) {
    // ".." is a group: its delay is that of its current member, "%" at first.
    const std::pair<const char*, int> cases[] = {{".", 11}, {"..", 13},  {"%", 13},    {"?", 14},
                                                 {"#", 15}, {"%2E", 16}, {"delay", 17}};
    // Each name that is path syntax gets its own proxy's delay, not that of a neighbour or of the
    // proxy list itself.
    for (const auto& [name, delay] : cases)
        EXPECT_EQ(runTask(api->proxyDelay(QString::fromUtf8(name))), delay) << name;

    // Selecting in the group ".." changes that group, nothing else.
    runTask(api->selectProxy(QStringLiteral(".."), QStringLiteral("#")));
    EXPECT_EQ(runTask(api->getAllSelected()).value(QStringLiteral("..")), QStringLiteral("#"));
    // The group's delay follows its new member "#", whose delay is 15.
    EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral(".."))), 15);
    // A proxy that is not a member of ".." is refused, and the group stays unchanged.
    EXPECT_EQ(errorOf(api->selectProxy(QStringLiteral(".."), QStringLiteral("node a"))),
              QStringLiteral("controller HTTP 400: Selector update error: proxy not exist"));
    // Refusals come back through the same path.
    EXPECT_EQ(errorOf(api->selectProxy(QStringLiteral("."), QStringLiteral("x"))),
              QStringLiteral("controller HTTP 400: Must be a Selector"));
}

// Group tests keep eight requests in flight over two clients of six connections each. Taking turns,
// a run of long tests each followed by a quick one put every long test on the same client, whose
// seventh then waited for a free connection.
TEST_F(ClashApiSim, DelayRequestsGoToTheClientWithFewestInFlight) {
    // Seven slow tests are held unawaited while a quick test runs to its end after each; if the
    // two clients were simply taken in turn, every slow test would land on the same client and the
    // seventh would wait for a connection.
    std::vector<QCoro::Task<std::optional<int>>> lagging;
    for (int i = 0; i < 7; ++i) {
        lagging.push_back(api->proxyDelay(QStringLiteral("lag")));
        EXPECT_EQ(runTask(api->proxyDelay(QStringLiteral("zero"))), std::nullopt);
    }
    // Asks the simulator through a separate client how many delay tests it is serving at once.
    const auto inFlight = [this] {
        const auto reply = runTask(LocalHttp::send(
            LocalHttp::makeClient(), "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/sim/delays").arg(port)),
            {{"Authorization", "Bearer s3cret"}}, {}, {}));
        return json::parse(reply.body.toStdString())["inFlight"].get<int>();
    };
    // All seven slow tests in flight at the same moment proves none of them is queued behind a
    // full client.
    EXPECT_TRUE(test_support::waitUntil([&] { return inFlight() == 7; }, std::chrono::seconds(1)));
    for (auto& test : lagging)
        EXPECT_EQ(runTask(std::move(test)), 1200);
}

TEST_F(ClashApiSim, SelectionAndItsRefusals) {
    // The GLOBAL group starts on DIRECT in the simulator's profile.
    EXPECT_EQ(runTask(api->getSelected()), QStringLiteral("DIRECT"));
    runTask(api->selectProxy(QStringLiteral("Proxy"), QStringLiteral("🇯🇵 Tokyo/01")));
    const auto selected = runTask(api->getAllSelected());
    EXPECT_EQ(selected.value(QStringLiteral("Proxy")), QStringLiteral("🇯🇵 Tokyo/01"));
    EXPECT_EQ(selected.value(QStringLiteral("Auto")), QStringLiteral("node a"));
    // Plain proxies, which have no selection, are not among the selected entries.
    EXPECT_FALSE(selected.contains(QStringLiteral("node a")));

    // Each refusal comes back as its status plus the controller's message, for an unknown member
    // (400), a non-selector (400) and an unknown group (404).
    EXPECT_EQ(errorOf(api->selectProxy(QStringLiteral("Proxy"), QStringLiteral("nope"))),
              QStringLiteral("controller HTTP 400: Selector update error: proxy not exist"));
    EXPECT_EQ(errorOf(api->selectProxy(QStringLiteral("node a"), QStringLiteral("x"))),
              QStringLiteral("controller HTTP 400: Must be a Selector"));
    EXPECT_EQ(errorOf(api->selectProxy(QStringLiteral("missing group"), QStringLiteral("x"))),
              QStringLiteral("controller HTTP 404: Resource not found"));
}

TEST_F(ClashApiSim, ModeReloadRulesAndConnections) {
    runTask(api->setMode(QStringLiteral("global")));
    // A mode the controller does not know is refused with the body error, after a valid mode was
    // accepted.
    EXPECT_EQ(errorOf(api->setMode(QStringLiteral("sideways"))),
              QStringLiteral("controller HTTP 400: Body invalid"));
    runTask(api->reloadConfig(profilePath));
    // Reload needs an absolute path; the profile's own path is one.
    EXPECT_EQ(errorOf(api->reloadConfig(QStringLiteral("relative.yaml"))),
              QStringLiteral("controller HTTP 400: path is not a absolute path"));
    const auto rules = runTask(api->getRules());
    // The profile has three rules; the last one, Match, has no payload and routes to DIRECT.
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0], (RuleEntry{QStringLiteral("DomainSuffix"), QStringLiteral("localhost"),
                                   QStringLiteral("Proxy")}));
    EXPECT_EQ(rules[2], (RuleEntry{QStringLiteral("Match"), QString(), QStringLiteral("DIRECT")}));
    const auto snapshot = runTask(api->getConnections());
    EXPECT_TRUE(snapshot.connections.isEmpty());
    // With no open connections, closing through any group closes none and raises nothing.
    EXPECT_EQ(runTask(api->closeConnectionsVia({QStringLiteral("Proxy")})), 0);
}

TEST_F(ClashApiSim, WrongSecretIsRefused) {
    // A client with the wrong secret fails ping with 401 and cannot read connections either.
    ClashApi intruder(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("guess"));
    try {
        runTask(intruder.ping());
        FAIL() << "no error";
    } catch (const ControllerException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("controller not ready (HTTP 401)"));
    }
    EXPECT_THROW(runTask(intruder.getConnections()), ControllerException);
}

} // namespace
