// The start-up choice of the panel base: a cached zone, a probe of the default origin, and the
// expired zone kept when the probe fails.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "controller_access.h"
#include "fake_clock.h"
#include "fake_process_runner.h"
#include "panel_test_support.h"
#include "run_task.h"
#include "state/app_controller.h"
#include "temp_data_dir.h"

using namespace panel_test;
using test_support::runTask;

namespace {

constexpr qint64 hourMs = 3600 * 1000;

// Every test shares one temporary data directory, one fake clock and one scripted server. start()
// may be called more than once in a test, and each call rewrites settings.json and reconfigures
// PanelApi before it builds a new controller.
class BaseSelectionTest : public ::testing::Test {
protected:
    // A controller whose settings hold the given zone, started against `origin` as default base.
    std::unique_ptr<AppController> start(const QString& zoneHost, qint64 zoneAt) {
        // PanelApi is configured globally, so this default base and probe timeout hold for every
        // controller started afterwards in the test. The 500 ms probe limit is what lets the hang
        // test finish inside its 5 s task limit.
        PanelApi::Options options;
        options.defaultBaseUrl = server.origin();
        options.probeTimeout = std::chrono::milliseconds(500);
        PanelApi::configure(options);
        // The zone is written to disk before the controller exists, so loadSettings below reads it
        // back as if from an earlier run. apiZoneAt is a time on the fake clock, in milliseconds.
        nlohmann::ordered_json settings = {{"apiZoneHost", zoneHost.toStdString()}, {"apiZoneAt", zoneAt}};
        dir.write(QStringLiteral("settings.json"), QByteArray::fromStdString(settings.dump()));
        AppControllerDeps deps;
        deps.processRunner = std::make_shared<FakeProcessRunner>();
        deps.clock = &clock;
        const QString path = dir.path();
        // The lambda copies the path by value, so it stays valid after this function returns.
        deps.locateDataDir = [path] { return path; };
        auto controller = std::make_unique<AppController>(std::move(deps));
        // The data directory must be set before loadSettings reads from it. runTask waits for the
        // load, so every test starts from loaded settings.
        probe(controller).setDataDir(path);
        runTask(probe(controller).loadSettings());
        return controller;
    }

    // Only zone probes are counted, recognised by their request line. The trailing space in the
    // prefix keeps longer paths from matching.
    int probes() const {
        int count = 0;
        for (const auto& request : server.requests)
            count += request.startsWith("GET /zone ");
        return count;
    }

    // Reads what was persisted, as opposed to the controller's in-memory settings.
    nlohmann::json savedSettings() const {
        return nlohmann::json::parse(dir.read(QStringLiteral("settings.json")).toStdString());
    }

    TempDataDir dir;
    FakeClock clock;
    ScriptedServer server;
};

TEST_F(BaseSelectionTest, CachedZoneIsUsedForADay) {
    struct Case {
        qint64 ageMs;
        bool probed;
    } cases[] = {{23 * hourMs, false}, {25 * hourMs, true}, {-hourMs, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ageMs);
        // The server outlives each iteration and probes() counts all recorded requests, so the
        // previous case's requests are cleared first.
        server.requests.clear();
        server.status = 500; // every probe fails
        auto controller = start(QStringLiteral("zone.example.test"), clock.nowMs() - c.ageMs);
        runTask(probe(controller).selectApiBase());
        EXPECT_EQ(probes(), c.probed ? 1 : 0);
        // A failed probe still leaves the old zone preferred to the default origin.
        EXPECT_EQ(PanelApi::baseUrl(), QStringLiteral("https://zone.example.test"));
    }
}

TEST_F(BaseSelectionTest, ZoneWithAPortAndZoneWithAPath) {
    auto controller = start(QStringLiteral("zone.example.test:8443"), clock.nowMs() - hourMs);
    runTask(probe(controller).selectApiBase());
    EXPECT_EQ(PanelApi::baseUrl(), QStringLiteral("https://zone.example.test:8443"));
    EXPECT_EQ(probes(), 0);

    // A zone host carrying a path is not taken as a candidate, so a probe runs. Its 404 leaves the
    // default origin as the base.
    server.status = 404;
    auto withPath = start(QStringLiteral("zone.example.test/api"), clock.nowMs() - hourMs);
    runTask(probe(withPath).selectApiBase());
    EXPECT_EQ(probes(), 1); // no candidate, so a probe
    EXPECT_EQ(PanelApi::baseUrl(), server.origin());
}

TEST_F(BaseSelectionTest, ProbedZoneIsUsedAndRemembered) {
    // The api value has a port and a trailing slash. The expected base drops the slash, and the
    // remembered zone host keeps host:port without the scheme.
    server.body = R"({"zone": "east", "api": "https://east.example.test:9443/"})";
    auto controller = start(QString(), 0);
    runTask(probe(controller).selectApiBase());
    EXPECT_EQ(PanelApi::baseUrl(), QStringLiteral("https://east.example.test:9443"));
    EXPECT_EQ(controller->settings().apiZoneHost, QStringLiteral("east.example.test:9443"));
    EXPECT_EQ(controller->settings().apiZoneAt, clock.nowMs());
    EXPECT_EQ(savedSettings()["apiZoneHost"], "east.example.test:9443");
    EXPECT_EQ(savedSettings()["apiZoneAt"], clock.nowMs());
    ASSERT_EQ(server.requests.size(), 1);
    // The request is lowercased so the header checks below match whatever case the client sends.
    const QString probe = QString::fromUtf8(server.requests[0]).toLower();
    EXPECT_TRUE(probe.contains(QStringLiteral("accept: application/json")));
    EXPECT_TRUE(probe.contains(QStringLiteral("user-agent: karviclientforwindows/v1.0.18")));
}

TEST_F(BaseSelectionTest, ProbeAnswersThatAreRefused) {
    struct Case {
        int status;
        QByteArray body;
    } cases[] = {
        {200, R"({"zone": "x", "api": "http://plain.example.test"})"},
        {200, R"(["https://a.example.test"])"},
        {200, "not json"},
        {302, R"({"api": "https://moved.example.test"})"},
        {200, R"({"api": "https://a.example.test/path"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.status = c.status;
        server.body = c.body;
        // Each case starts without a zone, so only an accepted probe answer could set one. Each
        // refused answer must leave the default origin and an empty zone.
        auto controller = start(QString(), 0);
        runTask(probe(controller).selectApiBase());
        EXPECT_EQ(PanelApi::baseUrl(), server.origin());
        EXPECT_EQ(controller->settings().apiZoneHost, QString());
    }
}

TEST_F(BaseSelectionTest, ProbeGivesUpWithinItsLimit) {
    // In hang mode the server never answers. The probe gives up on its own limit, and the base
    // falls back to the default origin.
    server.mode = ScriptedServer::Mode::hang;
    auto controller = start(QString(), 0);
    EXPECT_NO_THROW(runTask(probe(controller).selectApiBase(), std::chrono::seconds(5)));
    EXPECT_EQ(PanelApi::baseUrl(), server.origin());
}

TEST_F(BaseSelectionTest, FallbackForgetsTheZone) {
    ScriptedServer zone;
    zone.mode = ScriptedServer::Mode::notTls;
    auto controller = start(QString(), 0);
    // The zone is set in memory after loadSettings, with a current timestamp, so selectApiBase
    // takes it without a probe. The zone server does not speak TLS, so requests to it fail.
    probe(controller).settings().apiZoneHost = QStringLiteral("127.0.0.1:%1").arg(zone.port());
    probe(controller).settings().apiZoneAt = clock.nowMs();
    runTask(probe(controller).selectApiBase());
    EXPECT_EQ(PanelApi::baseUrl(), zone.httpsOrigin());
    server.body = "{}";
    // The default origin answers "{}". The test expects two connections to the zone, after which
    // the zone is forgotten.
    runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/api/x")));
    EXPECT_EQ(zone.connections, 2);
    EXPECT_EQ(controller->settings().apiZoneHost, QString());
    EXPECT_EQ(controller->settings().apiZoneAt, 0);
    // Polled because the file is written after the in-memory change.
    EXPECT_TRUE(test_support::waitUntil([&] { return savedSettings()["apiZoneHost"] == ""; }));
}

} // namespace
