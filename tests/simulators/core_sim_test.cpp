// The core simulator itself: reply shapes and status codes, the proxy port, the log format and its
// failure modes.
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../core/sim_helpers.h"
#include "core/core_log_stream.h"
#include "core/local_http.h"
#include "run_task.h"
#include "temp_data_dir.h"

using nlohmann::json;
using sim_helpers::CannedServer;
using test_support::runTask;
using test_support::waitUntil;

namespace {

// Each test gets its own temporary directory, simulator process and pair of free ports. Most tests
// go through launch(), and call, getJson and connections all talk to controllerPort, so they need
// a simulator listening there; the last two tests start the process themselves from a file they
// write.
class CoreSim : public ::testing::Test {
protected:
    // Ports are picked before the profile is built because the profile embeds both of them. Tests
    // can still change `profile` between SetUp and launch, as the delay and tun tests do.
    void SetUp() override {
        controllerPort = sim_helpers::freePort();
        mixedPort = sim_helpers::freePort();
        profile = sim_helpers::profile(controllerPort, secret, mixedPort);
    }
    // A simulator still running when the test ends is killed and waited for, so the QProcess is
    // not destroyed while its child is alive.
    void TearDown() override {
        if (sim.state() != QProcess::NotRunning) {
            sim.kill();
            sim.waitForFinished();
        }
    }

    // The current `profile` is written as compact JSON to runtime.json, which is passed with -f
    // and the directory with -d. /version is then polled until it answers 200. Any exception from
    // call counts as not ready yet, so the poll keeps going.
    void launch(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        profilePath = dir.filePath(QStringLiteral("runtime.json"));
        dir.write(QStringLiteral("runtime.json"), QByteArray::fromStdString(profile.dump()));
        sim.setProcessEnvironment(env);
        sim.start(sim_helpers::simulatorPath(),
                  {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"), profilePath});
        ASSERT_TRUE(sim.waitForStarted());
        ASSERT_TRUE(waitUntil([this] {
            try {
                return call("GET", QStringLiteral("/version")).status == 200;
            } catch (const std::exception&) {
                return false;
            }
        }));
    }

    // With no authorization argument the header is "Bearer " plus the secret. An explicit empty
    // QByteArray sends no Authorization header at all, which is how the 401 cases are reached. Any
    // other value, such as "Bearer wrong", is sent exactly as given.
    LocalHttp::Reply call(const QByteArray& verb, const QString& path, const QByteArray& body = {},
                          std::optional<QByteArray> authorization = std::nullopt) {
        LocalHttp::Headers headers;
        const QByteArray auth = authorization.value_or("Bearer " + secret.toUtf8());
        if (!auth.isEmpty())
            headers.append({"Authorization", auth});
        return runTask(LocalHttp::send(client, verb,
                                       QUrl(QStringLiteral("http://127.0.0.1:%1").arg(controllerPort) + path),
                                       headers, body, {}));
    }

    // A non-200 status is recorded as a non-fatal failure, and the body is still parsed as JSON.
    json getJson(const QString& path) {
        const auto reply = call("GET", path);
        EXPECT_EQ(reply.status, 200) << path.toStdString();
        return json::parse(reply.body.toStdString());
    }

    json connections() { return getJson(QStringLiteral("/connections")); }

    // Standard output read since the last call is appended to `collected`, and the whole log so
    // far is decoded. Earlier lines therefore stay visible to later checks.
    QString output() { return QString::fromUtf8(collected += sim.readAllStandardOutput()); }

    // Starts curl through the proxy port; it stays running while the server holds the reply.
    std::unique_ptr<QProcess> curl(const QStringList& arguments) {
        auto p = std::make_unique<QProcess>();
        p->start(QStandardPaths::findExecutable(QStringLiteral("curl")),
                 QStringList{QStringLiteral("-s"), QStringLiteral("--noproxy"), QString()} + arguments);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    TempDataDir dir;
    QProcess sim;
    QByteArray collected;
    // Sent as the bearer token by call and by the log stream tests; the profile built in SetUp
    // carries the same value.
    QString secret = QStringLiteral("f00dfeedf00dfeedf00dfeedf00dfeed");
    int controllerPort = 0;
    int mixedPort = 0;
    QString profilePath;
    // ordered_json keeps keys in insertion order when the profile is dumped.
    nlohmann::ordered_json profile;
    // One client shared by every controller request in a test.
    std::shared_ptr<QNetworkAccessManager> client = LocalHttp::makeClient();
};

// A destination that sends its headers and part of the body, then holds the connection open.
QByteArray holdingReply(const QByteArray&) {
    // The Content-Length promises 100000 bytes, but only a few are sent. curl keeps waiting for
    // the rest, so the connection stays open and listed until the test deletes it.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\nfirst part of the "
           "body";
}

TEST_F(CoreSim, CurlThroughHttpAndSocksIsListedWithChainAndBytesUntilDeleted) {
    launch();
    CannedServer destination(holdingReply);
    const struct {
        QStringList arguments;
        const char* type;
        const char* host;
        const char* rule;
        const char* payload;
    } cases[] = {
        {{QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
          QStringLiteral("http://127.0.0.1:%1/hold").arg(destination.port())},
         "HTTP",
         "",
         "IPCIDR",
         "127.0.0.0/8"},
        {{QStringLiteral("-p"), QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
          QStringLiteral("http://127.0.0.1:%1/hold").arg(destination.port())},
         "HTTPS",
         "",
         "IPCIDR",
         "127.0.0.0/8"},
        {{QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:%1").arg(mixedPort),
          QStringLiteral("http://localhost:%1/hold").arg(destination.port())},
         "Socks5",
         "localhost",
         "DomainSuffix",
         "localhost"},
    };
    for (const auto& c : cases) {
        auto client = curl(c.arguments);
        json list;
        // The poll waits for exactly one connection with a non-zero download count, so the reply
        // headers have already passed through the proxy.
        ASSERT_TRUE(waitUntil([&] {
            list = connections()["connections"];
            return list.is_array() && list.size() == 1 && list[0]["download"].get<qint64>() > 0;
        })) << c.type;
        const json& conn = list[0];
        // The chain lists the node first, then the group that chose it.
        EXPECT_EQ(conn["chains"], json({"node a", "Proxy"}));
        EXPECT_EQ(conn["rule"], c.rule);
        EXPECT_EQ(conn["rulePayload"], c.payload);
        EXPECT_GT(conn["upload"].get<qint64>(), 0);
        const json& meta = conn["metadata"];
        EXPECT_EQ(meta["type"], c.type);
        EXPECT_EQ(meta["network"], "tcp");
        EXPECT_EQ(meta["host"], c.host);
        EXPECT_EQ(meta["destinationIP"], "127.0.0.1");
        EXPECT_EQ(meta["destinationPort"], std::to_string(destination.port())); // ports are strings
        EXPECT_EQ(meta["inboundPort"], std::to_string(mixedPort));
        EXPECT_TRUE(meta["sourcePort"].is_string());
        // The totals come from a later snapshot than `conn`, so the check is >= rather than
        // equality.
        const json totals = connections();
        EXPECT_GE(totals["downloadTotal"].get<qint64>(), conn["download"].get<qint64>());

        const std::string id = conn["id"];
        // Deleting answers 204. The emptied list is then reported as null, not as an empty array.
        EXPECT_EQ(call("DELETE", QStringLiteral("/connections/") + QString::fromStdString(id)).status, 204);
        EXPECT_TRUE(connections()["connections"].is_null());
        QProcess* curlProcess = client.get();
        // curl exits only because the proxy closed its connection before the promised body
        // arrived.
        EXPECT_TRUE(waitUntil([curlProcess] { return curlProcess->state() == QProcess::NotRunning; }))
            << "curl's connection was closed";
    }
    // Checked once after all three cases; only the two IPCIDR cases log this text.
    EXPECT_TRUE(output().contains(QStringLiteral("match IPCIDR(127.0.0.0/8) using Proxy[node a]")));
}

// PATCH /configs switches to DIRECT mode, and GET /configs then reports the mode in lower case.
// The log line ending in `using DIRECT"` is polled because it can appear after curl has exited.
TEST_F(CoreSim, ForwardsWholeRepliesAndFollowsTheMode) {
    launch();
    CannedServer destination([](const QByteArray& request) {
        // The second space-separated field of the request line is the target: "GET /a/b?c=d
        // HTTP/1.1" gives "/a/b?c=d".
        return CannedServer::http(200, "you asked for " + request.split(' ').value(1), "text/plain");
    });
    ASSERT_EQ(call("PATCH", QStringLiteral("/configs"), R"({"mode":"DIRECT"})").status, 204);
    auto client = curl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
                        QStringLiteral("http://127.0.0.1:%1/a/b?c=d").arg(destination.port())});
    QProcess* curlProcess = client.get();
    ASSERT_TRUE(waitUntil([curlProcess] { return curlProcess->state() == QProcess::NotRunning; }));
    EXPECT_EQ(client->readAllStandardOutput(), QByteArray("you asked for /a/b?c=d"));
    EXPECT_EQ(getJson(QStringLiteral("/configs"))["mode"], "direct");
    EXPECT_TRUE(waitUntil([this] { return output().contains(QStringLiteral(" using DIRECT\"")); }));
}

TEST_F(CoreSim, AuthenticationAndErrorShapes) {
    launch();
    // Four bad headers: none sent, a scheme with no token, a lower-case scheme and a wrong token.
    // Each gets the same 401 body.
    for (const QByteArray& header : {QByteArray(), QByteArray("Bearer"),
                                     QByteArray("bearer ") + secret.toUtf8(), QByteArray("Bearer wrong")}) {
        const auto reply = call("GET", QStringLiteral("/version"), {}, header);
        EXPECT_EQ(reply.status, 401) << header.toStdString();
        EXPECT_EQ(reply.body, QByteArray("{\"message\":\"Unauthorized\"}\n"));
    }
    // The root route needs no path beyond "/". An unknown route answers 404 with a plain-text
    // body, while an unknown proxy answers 404 with a JSON message.
    EXPECT_EQ(call("GET", QStringLiteral("/")).body, QByteArray("{\"hello\":\"mihomo\"}\n"));
    const auto unknown = call("GET", QStringLiteral("/no/such/route"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, QByteArray("404 page not found\n"));
    EXPECT_EQ(call("POST", QStringLiteral("/version")).status, 405);
    const auto missing = call("GET", QStringLiteral("/proxies/nobody"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json::parse(missing.body.toStdString()), json({{"message", "Resource not found"}}));
    // Both an unknown mode and an empty body are refused with 400.
    EXPECT_EQ(call("PATCH", QStringLiteral("/configs"), R"({"mode":"foo"})").status, 400);
    EXPECT_EQ(call("PATCH", QStringLiteral("/configs"), "").status, 400);
    EXPECT_EQ(call("GET", QStringLiteral("/proxies/Proxy/delay?url=http://x/")).status, 400); // no timeout
    // A PUT body that is not JSON gets the "Body invalid" message.
    const auto noBody = call("PUT", QStringLiteral("/proxies/Proxy"), "nonsense");
    EXPECT_EQ(json::parse(noBody.body.toStdString()), json({{"message", "Body invalid"}}));
}

TEST_F(CoreSim, ProxiesGroupsAndGlobal) {
    launch();
    // GLOBAL is a Selector listing DIRECT and REJECT, then every node, then every group.
    const json proxies = getJson(QStringLiteral("/proxies"))["proxies"];
    const json& global = proxies["GLOBAL"];
    EXPECT_EQ(global["type"], "Selector");
    EXPECT_EQ(global["now"], "DIRECT");
    EXPECT_EQ(global["all"],
              json({"DIRECT", "REJECT", "node a", "🇯🇵 Tokyo/01", "slow", "broken", "zero", "Proxy", "Auto"}));
    EXPECT_EQ(proxies["DIRECT"]["type"], "Direct");
    EXPECT_EQ(proxies["node a"]["type"], "Shadowsocks");
    EXPECT_FALSE(proxies["node a"].contains("now"));
    EXPECT_EQ(proxies["Auto"]["type"], "URLTest");
    EXPECT_EQ(proxies["Auto"]["fixed"], "");

    // PUT on a URLTest group pins a member, shown in "fixed". DELETE on it answers 204, while
    // DELETE on the Selector "Proxy" is refused with 400.
    EXPECT_EQ(call("PUT", QStringLiteral("/proxies/Auto"), R"({"name":"🇯🇵 Tokyo/01"})").status, 204);
    EXPECT_EQ(getJson(QStringLiteral("/proxies/Auto"))["fixed"], "🇯🇵 Tokyo/01");
    EXPECT_EQ(call("DELETE", QStringLiteral("/proxies/Auto")).status, 204);
    EXPECT_EQ(call("DELETE", QStringLiteral("/proxies/Proxy")).status, 400);

    const json group = getJson(QStringLiteral("/group/Proxy/delay?url=http://x/&timeout=1000"));
    // Members that time out or fail are left out; "zero" answers 0 ms like a core that rounds down.
    EXPECT_EQ(group, json({{"node a", 140}, {"🇯🇵 Tokyo/01", 90}, {"zero", 0}}));
    // The group delay test above leaves exactly one history entry on "node a".
    EXPECT_EQ(getJson(QStringLiteral("/proxies/node%20a"))["history"].size(), 1u);
}

// The first proxy's x-sim-delay of 400 makes each of its delay tests answer 400 ms.
TEST_F(CoreSim, DelaysInFlightAreCounted) {
    profile["proxies"][0]["x-sim-delay"] = 400;
    launch();
    // QCoro tasks begin when created, so all three requests are sent before any is awaited. The
    // inFlight == 3 wait then shows they overlap.
    std::vector<QCoro::Task<LocalHttp::Reply>> pending;
    for (int i = 0; i < 3; ++i)
        pending.push_back(
            LocalHttp::send(client, "GET",
                            QUrl(QStringLiteral("http://127.0.0.1:%1/proxies/node%20a/delay?url=http://x/"
                                                "&timeout=5000")
                                     .arg(controllerPort)),
                            {{"Authorization", "Bearer " + secret.toUtf8()}}, {}, {}));
    EXPECT_TRUE(waitUntil([this] { return getJson(QStringLiteral("/sim/delays"))["inFlight"] == 3; }));
    for (auto& task : pending)
        EXPECT_EQ(runTask(std::move(task)).body, QByteArray("{\"delay\":400}\n"));
    const json counters = getJson(QStringLiteral("/sim/delays"));
    EXPECT_EQ(counters["inFlight"], 0);
    EXPECT_EQ(counters["maxInFlight"], 3);
    // After all three finish, inFlight drops to 0, while maxInFlight and total keep 3.
    EXPECT_EQ(counters["total"], 3);
}

TEST_F(CoreSim, ReloadReadsTheFileAgain) {
    launch();
    // The file is rewritten first; the PUT with force=true then tells the simulator to read it
    // again from profilePath.
    profile["rules"] = nlohmann::ordered_json::array({"DOMAIN,example.com,REJECT", "MATCH,Proxy"});
    dir.write(QStringLiteral("runtime.json"), QByteArray::fromStdString(profile.dump()));
    EXPECT_EQ(
        call("PUT", QStringLiteral("/configs?force=true"), R"({"path":")" + profilePath.toUtf8() + "\"}")
            .status,
        204);
    // Rule types come back in the API's capitalised form with a size of -1, and MATCH has an empty
    // payload.
    EXPECT_EQ(getJson(QStringLiteral("/rules")),
              json({{"rules",
                     {{{"type", "Domain"}, {"payload", "example.com"}, {"proxy", "REJECT"}, {"size", -1}},
                      {{"type", "Match"}, {"payload", ""}, {"proxy", "Proxy"}, {"size", -1}}}}}));
    // A missing file is refused with a stat message naming the path.
    const auto missing = call("PUT", QStringLiteral("/configs"), R"({"path":"/nonexistent/x.yaml"})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(json::parse(missing.body.toStdString())["message"],
              "stat /nonexistent/x.yaml: no such file or directory");
    dir.write(QStringLiteral("bad.yaml"), "mode: sideways\n");
    const auto bad = call("PUT", QStringLiteral("/configs"),
                          R"({"path":")" + dir.filePath(QStringLiteral("bad.yaml")).toUtf8() + "\"}");
    EXPECT_EQ(json::parse(bad.body.toStdString())["message"], "invalid mode");
    // The refused bad.yaml reload leaves the two rules loaded before it.
    EXPECT_EQ(getJson(QStringLiteral("/rules"))["rules"].size(), 2u) << "a refused reload changes nothing";
}

TEST_F(CoreSim, TunIsReportedAfterAShortDelay) {
    profile["tun"] = {{"enable", true}, {"stack", "gvisor"}};
    auto env = QProcessEnvironment::systemEnvironment();
    // KARVI_SIM_TUN_DELAY_MS delays the tun report. The first check assumes launch finishes within
    // those 400 ms; later polls see it enabled with device "Meta".
    env.insert(QStringLiteral("KARVI_SIM_TUN_DELAY_MS"), QStringLiteral("400"));
    launch(env);
    EXPECT_EQ(getJson(QStringLiteral("/configs"))["tun"]["enable"], false);
    EXPECT_TRUE(waitUntil([this] { return getJson(QStringLiteral("/configs"))["tun"]["enable"] == true; }));
    EXPECT_EQ(getJson(QStringLiteral("/configs"))["tun"]["device"], "Meta");
}

// The profile's level is warning, yet the info-level /logs stream still gets the routed line.
// "warn" is not an accepted level name and gives 400, and a request with no header gives 401.
TEST_F(CoreSim, TheLogStreamAnnouncesEveryRoutedConnectionWhateverTheProfilesLevel) {
    profile["log-level"] = "warning";
    launch();
    EXPECT_EQ(call("GET", QStringLiteral("/logs?level=warn")).status, 400);
    EXPECT_EQ(call("GET", QStringLiteral("/logs"), {}, QByteArray()).status, 401);

    CoreLogStream stream(QStringLiteral("http://127.0.0.1:%1").arg(controllerPort),
                         {{"Authorization", "Bearer " + secret.toUtf8()}}, QStringLiteral("info"));
    QSignalSpy routed(&stream, &CoreLogStream::routed);
    stream.start();
    // The same stream read as it comes over the wire.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(controllerPort));
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write("GET /logs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret.toUtf8() +
              "\r\n\r\n");
    // The curl connection is made only after both the CoreLogStream and the raw socket are
    // subscribed, so its line reaches both.
    ASSERT_TRUE(waitUntil([&] { return stream.receiving(); }));
    QByteArray wire;
    // `wire` accumulates until the end of the response headers, which must announce a chunked
    // body.
    ASSERT_TRUE(
        waitUntil([&] { return (wire += raw.readAll()).contains("Transfer-Encoding: chunked\r\n\r\n"); }));

    // A connection that opens and closes at once.
    CannedServer destination(
        [](const QByteArray&) { return CannedServer::http(200, "short", "text/plain"); });
    auto client = curl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
                        QStringLiteral("http://127.0.0.1:%1/short").arg(destination.port())});
    QProcess* curlProcess = client.get();
    ASSERT_TRUE(waitUntil([curlProcess] { return curlProcess->state() == QProcess::NotRunning; }));
    ASSERT_TRUE(waitUntil([&] { return routed.size() == 1; }));
    // The first argument of the first routed signal carries the parsed connection.
    const auto connection = routed.at(0).at(0).value<RoutedConnection>();
    EXPECT_EQ(connection.network, QStringLiteral("TCP"));
    EXPECT_EQ(connection.sourceIp, QStringLiteral("127.0.0.1"));
    EXPECT_GT(connection.sourcePort, 0);
    EXPECT_EQ(connection.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(connection.port, destination.port());
    EXPECT_EQ(connection.rule, QStringLiteral("IPCIDR(127.0.0.0/8)"));
    EXPECT_EQ(connection.chains, (QStringList{QStringLiteral("node a"), QStringLiteral("Proxy")}));
    // One JSON object a line, type first, with the HTML characters escaped as Go writes them.
    ASSERT_TRUE(waitUntil([&] { return (wire += raw.readAll()).contains("using Proxy[node a]"); }));
    EXPECT_TRUE(wire.contains(R"({"type":"info","payload":"[TCP] 127.0.0.1:)"));
    EXPECT_TRUE(wire.contains(" --\\u003e 127.0.0.1:" + QByteArray::number(destination.port()) +
                              " match IPCIDR(127.0.0.0/8) using Proxy[node a]\"}\n"));
    // Standard output keeps to the profile's level.
    EXPECT_FALSE(output().contains(QStringLiteral(" --> ")));
}

// terminate() asks the simulator to stop; it must exit normally with code 0. Every stdout line
// must match time, level and msg, where msg is either a quoted string with backslash escapes or a
// bare token. The last line must be the shutdown warning, and nothing may be written to standard
// error.
TEST_F(CoreSim, LogFormatAndShutdown) {
    launch();
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    const QStringList lines = output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression format(QStringLiteral(
        R"re(^time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}(Z|[+-]\d\d:\d\d)" level=(debug|info|warning|error|fatal) msg=("(?:[^"\\]|\\.)*"|[A-Za-z0-9\-._/@^+]+)$)re"));
    ASSERT_GE(lines.size(), 5);
    for (const QString& line : lines)
        EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("level=warning msg=\"Mihomo shutting down\"")));
    EXPECT_TRUE(sim.readAllStandardError().isEmpty());
}

// The invalid mode is written before any start, so the process is run directly and waited for
// instead of polled through launch.
TEST_F(CoreSim, FatalConfigurationErrorExitsWithOne) {
    profile["mode"] = "sideways";
    dir.write(QStringLiteral("runtime.json"), QByteArray::fromStdString(profile.dump()));
    sim.start(sim_helpers::simulatorPath(), {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"),
                                             dir.filePath(QStringLiteral("runtime.json"))});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 1);
    EXPECT_TRUE(output().contains(QStringLiteral("level=fatal msg=\"Parse config error: invalid mode\"")));
}

// A YAML profile written by hand is read from config.yaml. launch cannot be used because it always
// writes runtime.json from the JSON `profile`. mixed-port 0 opens no proxy port, and readiness is
// polled the same way as in launch.
TEST_F(CoreSim, ReadsYamlProfiles) {
    const QByteArray yaml =
        QStringLiteral("mixed-port: 0\nexternal-controller: '127.0.0.1:%1'\nsecret: \"%2\"\n"
                       "proxies:\n  - {name: 'n1', type: ss, server: 192.0.2.1, port: 1}\n"
                       "proxy-groups:\n  - name: G\n    type: select\n    proxies: [n1]\n"
                       "rules:\n  - MATCH,G\n")
            .arg(controllerPort)
            .arg(secret)
            .toUtf8();
    dir.write(QStringLiteral("config.yaml"), yaml);
    sim.start(sim_helpers::simulatorPath(), {QStringLiteral("-d"), dir.path(), QStringLiteral("-f"),
                                             dir.filePath(QStringLiteral("config.yaml"))});
    ASSERT_TRUE(waitUntil([this] {
        try {
            return call("GET", QStringLiteral("/version")).status == 200;
        } catch (const std::exception&) {
            return false;
        }
    }));
    EXPECT_EQ(getJson(QStringLiteral("/proxies/G"))["all"], json({"n1"}));
}

} // namespace
