// HTTP/2 over TLS against a real HTTP/2 server (nghttpd) with a certificate made for the test and
// trusted by this client only; plain HTTP stays HTTP/1.1.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "panel/transport_error.h"
#include "panel_test_support.h"
#include "run_task.h"

using namespace panel_test;
using test_support::runTask;

namespace {

// Runs nghttpd as a child process, serving a temporary htdocs directory over TLS with a
// self-signed certificate made in SetUp. A client trusts that certificate only when a test passes
// it as an extra CA.
class Http2Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Both tools are looked up on PATH, and a missing one fails the test with a note of what
        // to install.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        const QString nghttpd = QStandardPaths::findExecutable(QStringLiteral("nghttpd"));
        ASSERT_FALSE(openssl.isEmpty()) << "openssl is needed (scripts/packages/panel.txt)";
        ASSERT_FALSE(nghttpd.isEmpty()) << "nghttpd is needed (nghttp2-server, scripts/packages/panel.txt)";
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        QProcess make;
        make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                             QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                             QStringLiteral("-out"), cert});
        ASSERT_TRUE(make.waitForFinished(30000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
        QFile certFile(cert);
        ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
        // Exactly one certificate is expected from cert.pem. It is kept for tests that trust it.
        certificates = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        ASSERT_EQ(certificates.size(), 1);

        // nghttpd serves files from htdocs by path, so GET /zone returns this JSON.
        QDir(dir.path()).mkpath(QStringLiteral("htdocs"));
        QFile zone(dir.filePath(QStringLiteral("htdocs/zone")));
        ASSERT_TRUE(zone.open(QIODevice::WriteOnly));
        zone.write(R"({"zone": "h2", "api": "https://127.0.0.1"})");
        zone.close();

        port = closedPort();
        // With merged channels, readAll in the readiness failure shows nghttpd's stdout and stderr
        // together.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(nghttpd, {QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-d"),
                               dir.filePath(QStringLiteral("htdocs")), QString::number(port), key, cert});
        ASSERT_TRUE(server.waitForStarted(10000));
        // Ready once it accepts connections.
        ASSERT_TRUE(test_support::waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            // waitForStarted only means the process launched. This poll, at up to 200 ms per
            // attempt, waits until nghttpd is actually listening.
            return probe.waitForConnected(200);
        })) << server.readAll().toStdString();
    }
    void TearDown() override {
        // The process is killed and reaped so it stops serving before the temporary directory is
        // removed.
        server.kill();
        server.waitForFinished(5000);
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }

    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;
    QList<QSslCertificate> certificates;
};

TEST_F(Http2Test, HttpsSpeaksHttp2AndPlainHttpSpeaksHttp11) {
    PanelApi::Options options;
    options.defaultBaseUrl = origin();
    // Without this the test certificate is not trusted; the next test checks that case.
    options.extraCaCertificates = certificates;
    PanelApi::configure(options);
    const HttpAnswer answer =
        runTask(PanelApi::_send(QStringLiteral("GET"), QStringLiteral("/zone"), {}, std::nullopt));
    EXPECT_EQ(answer.status, 200);
    // http2 reports the protocol the connection actually used.
    EXPECT_TRUE(answer.http2);
    const auto object = runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/zone")));
    EXPECT_EQ(object["zone"], "h2");

    PanelSimulator sim;
    ASSERT_TRUE(sim.started());
    // PanelSimulator serves plain HTTP. The client keeps its configuration and only switches base,
    // and the request must stay on HTTP/1.1.
    PanelApi::useBaseUrl(sim.origin());
    const HttpAnswer plain =
        runTask(PanelApi::_send(QStringLiteral("GET"), QStringLiteral("/version.json"), {}, std::nullopt));
    EXPECT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.http2);
}

TEST_F(Http2Test, AnUntrustedCertificateIsRefused) {
    PanelApi::Options options;
    options.defaultBaseUrl = origin();
    PanelApi::configure(options); // the test certificate is not trusted here
    try {
        runTask(PanelApi::_send(QStringLiteral("GET"), QStringLiteral("/zone"), {}, std::nullopt));
        FAIL() << "the request went through";
    } catch (const TransportError& e) {
        // The low-level _send throws TransportError with a kind. _requestJson, below, reports the
        // same failure as an ApiException whose message starts with "network error: ".
        EXPECT_EQ(e.kind(), TransportErrorKind::badCertificate);
    }
    try {
        runTask(PanelApi::_requestJson(QStringLiteral("GET"), QStringLiteral("/zone")));
        FAIL() << "the request went through";
    } catch (const ApiException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("network error: "))) << e.message().toStdString();
    }
}

} // namespace
