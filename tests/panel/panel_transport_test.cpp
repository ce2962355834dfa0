// One panel call against scripted loopback servers: headers, how answers become results or
// messages, and the retry and fallback rules for unreachable bases.
#include <QDebug>
#include <gtest/gtest.h>

#include "fake_secure_store.h"
#include "panel/transport_error.h"
#include "panel_test_support.h"
#include "run_task.h"

using namespace panel_test;
using nlohmann::ordered_json;
using test_support::runTask;

namespace {

// The thrown ApiException is returned to the caller. If the task returns normally, the test is
// marked failed and an empty-message exception is returned so the caller can still inspect it.
// Exceptions of other types propagate out.
ApiException failureOf(QCoro::Task<ordered_json> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiException& e) {
        return e;
    }
    ADD_FAILURE() << "the call did not fail";
    return ApiException(QString());
}

TEST(PanelRequest, SendsTheHeadersOfAPanelCall) {
    ScriptedServer server;
    server.body = R"({"ok": true})";
    configurePanel(server.origin());
    PanelApi::setLanguage(QStringLiteral("en-US"));
    // Keys are given as b then a; ordered_json keeps that order, and the body check further down
    // relies on it.
    ordered_json body = {{"b", 1}, {"a", 2}};
    const ordered_json answer = runTask(PanelApi::_requestJson(
        QStringLiteral("POST"), QStringLiteral("/api/x"), body, QStringLiteral("Bearer abc")));
    EXPECT_EQ(answer["ok"], true);
    // A GET without body or authorization must carry neither Content-Type nor Authorization, as
    // the checks on the second request show.
    runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/api/y")));
    PanelApi::setLanguage(QStringLiteral("zh-CN"));
    ASSERT_EQ(server.requests.size(), 2);

    const QString post = QString::fromUtf8(server.requests[0]);
    EXPECT_TRUE(post.startsWith(QStringLiteral("POST /api/x HTTP/1.1")));
    EXPECT_TRUE(post.contains(QStringLiteral("Content-Type: application/json"), Qt::CaseInsensitive));
    EXPECT_TRUE(post.contains(QStringLiteral("Authorization: Bearer abc\r\n"), Qt::CaseInsensitive));
    EXPECT_TRUE(post.contains(QStringLiteral("Content-Language: en-US"), Qt::CaseInsensitive));
    EXPECT_TRUE(
        post.contains(QStringLiteral("User-Agent: KarviClientForWindows/v1.0.18"), Qt::CaseInsensitive));
    EXPECT_TRUE(post.endsWith(QStringLiteral(R"({"b":1,"a":2})"))); // key order kept

    const QString get = QString::fromUtf8(server.requests[1]);
    EXPECT_TRUE(get.startsWith(QStringLiteral("GET /api/y HTTP/1.1")));
    EXPECT_FALSE(get.contains(QStringLiteral("Content-Type"), Qt::CaseInsensitive));
    EXPECT_FALSE(get.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
}

// Each row fails with the server's HTTP status kept in statusCode, 200 included. A 200 whose body
// is not a JSON object (plain text, an array, or JSON nested past the limit) gets the "non-JSON"
// prefix plus a snippet. An empty body gives "empty response". A non-JSON error page gives its
// snippet without a prefix, and a JSON error object goes through the _errorMessage rules.
TEST(PanelRequest, AnswersBecomeMessages) {
    const QByteArray page130 = "<html>" + QByteArray(124, 'p');
    const QByteArray deep = R"({"data":)" + QByteArray(200, '[') + QByteArray(200, ']') + "}";
    struct Case {
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        {200, "plain words", QStringLiteral("server returned non-JSON response: plain words")},
        {200, "[1, 2]", QStringLiteral("server returned non-JSON response: [1, 2]")},
        {502, "", QStringLiteral("empty response")},
        {403, page130, QString::fromLatin1(page130.left(120)) + QChar(0x2026)},
        {422, R"({"errors": {"email": ["bad", "worse"], "code": "wrong"}})",
         QStringLiteral("email: bad; code: wrong")},
        {500, "{}", QStringLiteral("no error detail")},
        {400, R"({"message": "验证码错误"})", QStringLiteral("验证码错误")},
        // Nested past the reading limit: not read as JSON at all.
        {200, deep,
         QStringLiteral("server returned non-JSON response: ") + QString::fromLatin1(deep.left(120)) +
             QChar(0x2026)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        ScriptedServer server;
        server.status = c.status;
        server.body = c.body;
        configurePanel(server.origin());
        const ApiException e = failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.statusCode, c.status);
    }
    // The same empty 502 is checked through toString, which puts the status in front of the
    // message.
    ScriptedServer empty;
    empty.status = 502;
    configurePanel(empty.origin());
    EXPECT_EQ(failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x"))).toString(),
              QStringLiteral("[502] empty response"));
}

// When the base in use is the default, a connection failure is not retried: one connection is made
// and the error carries no status. A refused port shows the exact message wording.
TEST(PanelRequest, DefaultBaseFailureIsReportedAtOnce) {
    ScriptedServer server;
    server.mode = ScriptedServer::Mode::notTls;
    configurePanel(server.httpsOrigin());
    const ApiException e = failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("network error: "))) << e.message().toStdString();
    EXPECT_FALSE(e.statusCode.has_value());
    EXPECT_EQ(server.connections, 1);

    configurePanel(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    EXPECT_EQ(failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x"))).message(),
              QStringLiteral("network error: Connection refused"));
}

// A base set through useBaseUrl is tried twice and then replaced by the default, which is tried
// once: three connections in all. onFallback runs once, and baseUrl now reports the default
// origin.
TEST(PanelRequest, ZoneBaseIsTriedTwiceThenFallsBackOnce) {
    ScriptedServer zone;
    zone.mode = ScriptedServer::Mode::notTls;
    ScriptedServer origin;
    origin.mode = ScriptedServer::Mode::notTls;
    configurePanel(origin.httpsOrigin());
    int fallbacks = 0;
    PanelApi::setOnFallback([&fallbacks] { ++fallbacks; });
    PanelApi::useBaseUrl(zone.httpsOrigin());

    const ApiException e = failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("network error: ")));
    EXPECT_EQ(zone.connections, 2);
    EXPECT_EQ(origin.connections, 1);
    EXPECT_EQ(fallbacks, 1);
    EXPECT_TRUE(PanelApi::_fellBack());
    EXPECT_EQ(PanelApi::baseUrl(), origin.httpsOrigin());

    // After the fallback every failure is reported at once, and the fallback never runs again.
    failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
    EXPECT_EQ(origin.connections, 2);
    EXPECT_EQ(zone.connections, 2);
    EXPECT_EQ(fallbacks, 1);
}

// With onlyRetryUnsent set, a refused connection is still retried and falls back. The POST reaches
// the default base, which answers, and this takes only one connection there.
TEST(PanelRequest, RefusedZoneFallsBackToAnAnsweringDefault) {
    ScriptedServer origin;
    origin.body = R"({"data": 1})";
    configurePanel(origin.origin());
    int fallbacks = 0;
    PanelApi::setOnFallback([&fallbacks] { ++fallbacks; });
    PanelApi::useBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    const ordered_json answer = runTask(PanelApi::_requestJson(QStringLiteral("POST"), QStringLiteral("/x"),
                                                               std::nullopt, std::nullopt, true));
    EXPECT_EQ(answer["data"], 1);
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(origin.connections, 1);
}

// When both bases refuse, the fallback still happens once and the default base's error is what is
// reported. _noteConnectFailure then returns false, meaning no further retry.
TEST(PanelRequest, RefusedZoneAndRefusedDefault) {
    configurePanel(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    int fallbacks = 0;
    PanelApi::setOnFallback([&fallbacks] { ++fallbacks; });
    PanelApi::useBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    EXPECT_EQ(failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x"))).message(),
              QStringLiteral("network error: Connection refused"));
    EXPECT_EQ(fallbacks, 1);
    EXPECT_EQ(PanelApi::baseUrl(), PanelApi::defaultBaseUrl());
    // Reported at once from now on; the fallback is not repeated.
    EXPECT_FALSE(PanelApi::_noteConnectFailure());
    failureOf(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
    EXPECT_EQ(fallbacks, 1);
}

TEST(PanelRequest, AnsweredRequestResetsTheFailureCount) {
    ScriptedServer zone;
    zone.body = R"({})";
    ScriptedServer origin;
    configurePanel(origin.origin());
    PanelApi::useBaseUrl(zone.origin());
    // The first noted failure on the zone base allows a retry and sets the count to 1. The
    // answered request below resets it to 0 without any fallback.
    EXPECT_TRUE(PanelApi::_noteConnectFailure()); // one failure noted, the same request goes again
    EXPECT_EQ(PanelApi::_connectFailures(), 1);
    runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
    EXPECT_EQ(PanelApi::_connectFailures(), 0);
    EXPECT_FALSE(PanelApi::_fellBack());
}

// The options are built by hand so that only the receive timeout is shortened, to 300 ms. The
// hanging server has read the request, so the timeout is reported after one connection, and there
// is no retry or fallback whether onlyRetryUnsent is set or not.
TEST(PanelRequest, ReceiveTimeoutIsNeverRepeated) {
    for (const bool onlyRetryUnsent : {true, false}) {
        SCOPED_TRACE(onlyRetryUnsent);
        ScriptedServer zone;
        zone.mode = ScriptedServer::Mode::hang;
        ScriptedServer origin;
        PanelApi::Options options;
        options.defaultBaseUrl = origin.origin();
        options.receiveTimeout = std::chrono::milliseconds(300);
        PanelApi::configure(options);
        int fallbacks = 0;
        PanelApi::setOnFallback([&fallbacks] { ++fallbacks; });
        PanelApi::useBaseUrl(zone.origin());
        const ApiException e =
            failureOf(PanelApi::_requestJson(QStringLiteral("POST"), QStringLiteral("/verify"),
                                             ordered_json{{"code", "1"}}, std::nullopt, onlyRetryUnsent));
        EXPECT_EQ(e.message(), QStringLiteral("network error: receive timeout"));
        EXPECT_EQ(zone.connections, 1);
        EXPECT_EQ(origin.connections, 0);
        EXPECT_EQ(fallbacks, 0);
    }
}

TEST(PanelRequest, TlsFailureIsNotRepeatedWhenOnlyUnsentRequestsMayBe) {
    ScriptedServer zone;
    zone.mode = ScriptedServer::Mode::notTls;
    ScriptedServer origin;
    configurePanel(origin.origin());
    PanelApi::useBaseUrl(zone.httpsOrigin());
    // With onlyRetryUnsent only failures before the connection exists are repeated; a TLS failure
    // is not one of them.
    const ApiException e = failureOf(PanelApi::_requestJson(QStringLiteral("POST"), QStringLiteral("/x"),
                                                            std::nullopt, std::nullopt, true));
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("network error: ")));
    // A single connection to the zone shows no second attempt, and no connection to the origin
    // shows no fallback.
    EXPECT_EQ(zone.connections, 1);
    EXPECT_EQ(origin.connections, 0);
}

TEST(PanelRequest, FallbackWritesOneDebugLineWithHostsOnly) {
    // A captureless lambda is needed to convert to the handler's function-pointer type, so the
    // list is a cleared static. Every Qt message is caught, not only the fallback line.
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { lines << message; });
    ScriptedServer origin;
    origin.body = "{}";
    configurePanel(origin.origin());
    const quint16 port = closedPort();
    PanelApi::useBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/secret/path?token=x")));
    // The previous handler is restored before the assertions, so an ASSERT that returns early
    // cannot leave the capture installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(lines.size(), 1);
    // The line names only host:port pairs; the path and its query are never logged. "2 connection
    // failures" matches the two attempts made before the fallback.
    EXPECT_EQ(lines[0],
              QStringLiteral("[api] 127.0.0.1:%1 unreachable (2 connection failures), falling back to "
                             "127.0.0.1:%2")
                  .arg(port)
                  .arg(origin.port()));
}

// Each row expects either the profile text or the failure message. A non-blank YAML text with a
// rules key is accepted, while "port" alone is not a clash config. Blank text and non-200 answers
// fail with the status in the message, and statusCode stays empty.
TEST(PanelDownload, ProfileDownloadRules) {
    struct Case {
        int status;
        QByteArray body;
        QString failure; // empty: accepted
    } cases[] = {
        {200, "# proxies come later\nrules: []\n", QString()},
        {200, "\n\n  \n", QStringLiteral("subscription download failed (200)")},
        {200, "port: 7890\n", QStringLiteral("subscription content is not a clash config")},
        {404, "proxies: []", QStringLiteral("subscription download failed (404)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        ScriptedServer server;
        server.status = c.status;
        server.body = c.body;
        server.contentType = "text/yaml";
        // The panel base is pointed at a closed port, which shows that the download uses its own
        // full URL and not the base.
        configurePanel(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        try {
            const QString text =
                runTask(PanelApi::downloadProfile(server.origin() + QStringLiteral("/sub/tok")));
            EXPECT_TRUE(c.failure.isEmpty());
            EXPECT_EQ(text, QString::fromUtf8(c.body));
            // value(0) yields an empty array when nothing was recorded, so the checks fail instead
            // of indexing out of range.
            const QString request = QString::fromUtf8(server.requests.value(0));
            EXPECT_TRUE(request.startsWith(QStringLiteral("GET /sub/tok ")));
            EXPECT_FALSE(request.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
            EXPECT_TRUE(request.contains(QStringLiteral("User-Agent: KarviClientForWindows/v1.0.18")));
        } catch (const ApiException& e) {
            EXPECT_EQ(e.message(), c.failure);
            EXPECT_FALSE(e.statusCode.has_value());
        }
    }
    // A transport failure reaches the caller as it is.
    EXPECT_THROW(
        runTask(PanelApi::downloadProfile(QStringLiteral("http://127.0.0.1:%1/s").arg(closedPort()))),
        TransportError);
}

} // namespace
