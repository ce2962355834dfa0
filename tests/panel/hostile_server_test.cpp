// Servers that misbehave on purpose: redirects to another origin, answers that never end, answers
// that come a byte at a time, and a subscription address without TLS in a product build.
#include <QRandomGenerator>
#include <QUrl>
#include <gtest/gtest.h>

#include "panel/transport_error.h"
#include "panel_test_support.h"
#include "run_task.h"

using namespace panel_test;
using nlohmann::ordered_json;
using test_support::runTask;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A panel client at `origin` with short limits, so a stalled server fails the test quickly.
void configureShort(const QString& origin, std::chrono::milliseconds total = std::chrono::seconds(10)) {
    PanelApi::Options options;
    options.defaultBaseUrl = origin;
    options.connectTimeout = std::chrono::milliseconds(2000);
    options.receiveTimeout = std::chrono::milliseconds(2000);
    options.apiTotalTimeout = total;
    options.downloadTotalTimeout = total;
    options.hostName = [] { return QStringLiteral("test-host"); };
    PanelApi::configure(std::move(options));
}

// The message of the failure of a panel call, or "" when it succeeded.
QString apiFailure(QCoro::Task<ordered_json> task) {
    try {
        runTask(std::move(task), std::chrono::seconds(15));
    } catch (const ApiException& e) {
        EXPECT_FALSE(e.statusCode.has_value()) << e.message().toStdString();
        return e.message();
    }
    return QString();
}

// The message of the failure of a download, or "" when it succeeded.
QString downloadFailure(const QString& url) {
    try {
        runTask(PanelApi::downloadProfile(url), std::chrono::seconds(15));
    } catch (const KarviException& e) {
        return e.message();
    }
    return QString();
}

TEST(PanelRedirects, WhereARedirectMayLead) {
    struct Case {
        const char* from;
        const char* to;
        bool sameOriginOnly; // panel calls
        bool anyOrigin;      // subscription downloads
    } cases[] = {
        {"https://panel.test/a", "https://panel.test/b?x=1", true, true},
        {"https://panel.test/a", "https://PANEL.test:443/b", true, true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true, true},
        {"https://panel.test/a", "https://elsewhere.test/b", false, true},
        {"https://panel.test/a", "https://panel.test:8443/b", false, true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/b", false, true},
        {"http://panel.test/a", "https://panel.test/b", false, true},  // upgraded: another origin
        {"https://panel.test/a", "http://panel.test/b", false, false}, // never less safe
        {"https://panel.test/a", "http://elsewhere.test/b", false, false},
        {"https://panel.test/a", "ftp://panel.test/b", false, false},
        {"http://panel.test/a", "file:///etc/passwd", false, false},
        {"https://panel.test/a", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const QUrl from(QString::fromLatin1(c.from));
        const QUrl to(QString::fromLatin1(c.to));
        EXPECT_EQ(PanelHttpClient::redirectAllowed(from, to, false), c.sameOriginOnly);
        EXPECT_EQ(PanelHttpClient::redirectAllowed(from, to, true), c.anyOrigin);
    }
}

// A panel call redirected to another origin: neither the Authorization value nor a request body
// (the password) reaches the other server; the call fails as a transport error.
TEST(PanelRedirects, PanelCallsNeverFollowARedirectToAnotherOrigin) {
    struct Case {
        const char* method;
        int status;
        bool withAuthorization;
        bool withBody;
    } cases[] = {
        {"GET", 302, true, false},
        {"POST", 302, true, false},
        {"POST", 307, false, true},
        {"POST", 308, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        ScriptedServer elsewhere;
        elsewhere.body = R"({"data": {"stolen": true}})";
        ScriptedServer panel;
        panel.redirects = 1;
        panel.redirectStatus = c.status;
        panel.redirectTo = elsewhere.origin().toUtf8() + "/collect?token=abc";
        configureShort(panel.origin());
        std::optional<ordered_json> body;
        if (c.withBody)
            body = ordered_json{{"email", "user@example.test"}, {"password", "pw-Secret"}};
        std::optional<QString> authorization;
        if (c.withAuthorization)
            authorization = QStringLiteral("Bearer secret-auth");
        EXPECT_EQ(apiFailure(PanelApi::_requestJson(QString::fromLatin1(c.method),
                                                    QStringLiteral("/api/v1/access/getSubscribe"), body,
                                                    authorization)),
                  QStringLiteral("network error: redirect to another origin refused"));
        EXPECT_EQ(panel.requests.size(), 1);
        EXPECT_EQ(elsewhere.connections, 0);
    }
}

TEST(PanelRedirects, ARedirectWithinThePanelKeepsWorking) {
    ScriptedServer panel;
    panel.body = R"({"data": {"moved": true}})";
    panel.redirects = 1;
    configureShort(panel.origin());
    panel.redirectTo = panel.origin().toUtf8() + "/api/v2/getSubscribe";
    const ordered_json answer =
        runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/api/v1/access/getSubscribe"),
                                       std::nullopt, QStringLiteral("Bearer secret-auth")));
    EXPECT_EQ(answer["data"]["moved"], true);
    ASSERT_EQ(panel.requests.size(), 2);
    const QString second = QString::fromUtf8(panel.requests[1]);
    EXPECT_TRUE(second.startsWith(QStringLiteral("GET /api/v2/getSubscribe "))) << second.toStdString();
    EXPECT_TRUE(
        second.contains(QStringLiteral("Authorization: Bearer secret-auth\r\n"), Qt::CaseInsensitive));
}

// The subscription download carries no secret header, so a provider may serve it from elsewhere.
TEST(PanelRedirects, ASubscriptionMayBeServedFromAnotherOrigin) {
    ScriptedServer mirror;
    mirror.contentType = "text/yaml";
    mirror.body = "proxies: []\n";
    ScriptedServer provider;
    provider.redirects = 1;
    provider.redirectTo = mirror.origin().toUtf8() + "/mirror/tok";
    configureShort(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    EXPECT_EQ(runTask(PanelApi::downloadProfile(provider.origin() + QStringLiteral("/sub/tok"))),
              QStringLiteral("proxies: []\n"));
    ASSERT_EQ(mirror.requests.size(), 1);
    EXPECT_FALSE(
        QString::fromUtf8(mirror.requests[0]).contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
}

// Answers past the cap are refused while they arrive, whether or not they announce their length,
// and the client closes the connection instead of reading on.
TEST(PanelLimits, AnswersArePassedUpToTheirCapAndRefusedBeyond) {
    const QByteArray exactJson = "{\"pad\": \"" + QByteArray(MiB - 11, 'p') + "\"}";
    ASSERT_EQ(exactJson.size(), MiB);
    const QByteArray exactProfile = "proxies: []\n#" + QByteArray(16 * MiB - 14, 'p') + "\n";
    ASSERT_EQ(exactProfile.size(), 16 * MiB);
    struct Case {
        const char* name;
        bool download;
        ScriptedServer::Mode mode;
        QByteArray body;
        qint64 announced;
        QString failure; // "" when accepted
    } cases[] = {
        {"reply at the cap", false, ScriptedServer::Mode::answer, exactJson, -1, QString()},
        {"reply one byte past", false, ScriptedServer::Mode::answer, exactJson + " ", -1,
         QStringLiteral("network error: answer larger than 1 MiB")},
        {"endless reply",
         false,
         ScriptedServer::Mode::flood,
         {},
         -1,
         QStringLiteral("network error: answer larger than 1 MiB")},
        {"reply announcing 1 GiB",
         false,
         ScriptedServer::Mode::flood,
         {},
         1024 * MiB,
         QStringLiteral("network error: answer larger than 1 MiB")},
        {"subscription at the cap", true, ScriptedServer::Mode::answer, exactProfile, -1, QString()},
        {"endless subscription",
         true,
         ScriptedServer::Mode::flood,
         {},
         -1,
         QStringLiteral("answer larger than 16 MiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.mode = c.mode;
        server.body = c.body;
        server.announcedLength = c.announced;
        configureShort(server.origin());
        const QString failure =
            c.download ? downloadFailure(server.origin() + QStringLiteral("/sub/tok"))
                       : apiFailure(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
        EXPECT_EQ(failure, c.failure);
        if (c.mode == ScriptedServer::Mode::flood) {
            ASSERT_TRUE(test_support::waitUntil([&] { return server.connectionClosed; }));
            EXPECT_LT(server.bodyBytesSent, server.floodLimit);
        }
    }
}

// A compressed subscription is judged by what it unpacks to, not by what crosses the wire.
TEST(PanelLimits, ACompressedSubscriptionIsJudgedUnpacked) {
    // Random letters of a small alphabet in blocks longer than deflate's window: they pack to about
    // half, far from what looks like a bomb.
    QByteArray block(64 * 1024, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char& c : block)
        c = static_cast<char>('a' + random.bounded(16));
    const QByteArray letters = block.repeated(17 * 16);
    struct Case {
        const char* name;
        QByteArray plain;
        QString failure; // "" when accepted
    } cases[] = {
        {"within the cap", "proxies: []\n#" + letters.left(5 * MiB) + "\n", QString()},
        {"past the cap", "proxies: []\n#" + letters + "\n", QStringLiteral("answer larger than 16 MiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.contentType = "text/yaml";
        // zlib data (what "deflate" means in HTTP): qCompress without its four-byte length prefix.
        server.body = qCompress(c.plain, 1).mid(4);
        ASSERT_LT(server.body.size(), 16 * MiB);
        server.extraHeaders = "Content-Encoding: deflate\r\n";
        configureShort(server.origin());
        try {
            const QString text = runTask(PanelApi::downloadProfile(server.origin() + QStringLiteral("/s")));
            EXPECT_TRUE(c.failure.isEmpty());
            EXPECT_EQ(text.toUtf8(), c.plain);
        } catch (const TransportError& e) {
            EXPECT_EQ(e.message(), c.failure);
        }
    }
}

// A body Qt refuses to unpack (its own check against packed bombs) is a broken answer, not an
// empty one.
TEST(PanelLimits, ABodyThatCannotBeUnpackedIsATransportFailure) {
    ScriptedServer server;
    server.contentType = "text/yaml";
    server.body = qCompress(QByteArray("proxies: []\n") + QByteArray(40 * MiB, '#'), 1).mid(4);
    server.extraHeaders = "Content-Encoding: deflate\r\n";
    configureShort(server.origin());
    try {
        runTask(PanelApi::downloadProfile(server.origin() + QStringLiteral("/s")));
        ADD_FAILURE() << "the download was accepted";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportErrorKind::badResponse);
        EXPECT_FALSE(e.message().isEmpty());
    }
}

// A server that keeps the connection alive with a byte now and then is cut off by the total limit.
TEST(PanelLimits, ADrippingServerIsCutOffByTheTotalLimit) {
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download);
        ScriptedServer server;
        server.mode = ScriptedServer::Mode::drip;
        server.body = download ? QByteArray("proxies: []\n") + QByteArray(200, '#')
                               : QByteArray(R"({"data": ")") + QByteArray(200, 'd') + QByteArray(R"("})");
        server.dripInterval = std::chrono::milliseconds(20); // far inside the 2 s receive limit
        configureShort(server.origin(), std::chrono::milliseconds(400));
        const QString failure =
            download ? downloadFailure(server.origin() + QStringLiteral("/sub/tok"))
                     : apiFailure(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/x")));
        EXPECT_EQ(failure, download
                               ? QStringLiteral("answer not complete within the time limit")
                               : QStringLiteral("network error: answer not complete within the time limit"));
        EXPECT_LT(server.bodyBytesSent, server.body.size());
    }
}

// A product build fetches the subscription only over TLS; a development build also over plain HTTP.
TEST(PanelDownload, AProductBuildNeedsHttpsForTheSubscription) {
    ScriptedServer server;
    server.contentType = "text/yaml";
    server.body = "proxies: []\n";
    configureShort(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    PanelApi::Options options;
    options.defaultBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    options.subscriptionNeedsHttps = true;
    PanelApi::configure(options);
    EXPECT_EQ(downloadFailure(server.origin() + QStringLiteral("/sub/tok")),
              QStringLiteral("subscription URL must use https"));
    EXPECT_EQ(server.connections, 0);

    options.subscriptionNeedsHttps = false;
    PanelApi::configure(options);
    EXPECT_EQ(downloadFailure(server.origin() + QStringLiteral("/sub/tok")), QString());
    EXPECT_EQ(server.connections, 1);
}

} // namespace
