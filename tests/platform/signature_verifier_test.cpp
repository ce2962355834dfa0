/*
 * Tests the signature verifier at three levels. fromOutput turns a finished run of the checking
 * tool into a status and a signer name, with no process involved. SignedFiles runs the real tool
 * against executables signed by a test CA, created once for the whole suite. The suite is skipped
 * when a required tool is absent. Last, serve answers "verifySignature" calls on a MethodChannel:
 * asynchronously, each request with its own result, not at all once the channel is gone, and with
 * an error when the arguments are bad.
 */
#include <QVariantMap>
#include <gtest/gtest.h>

#include "platform/method_channel.h"
#include "platform/process_runner.h"
#include "platform/signature_verifier.h"
#include "run_task.h"
#include "signed_exe.h"

using test_support::runTask;
using test_support::waitUntil;

namespace {

TEST(SignatureVerifierOutput, ReadsVerdictAndSignerCommonName) {
    // The signer is taken from the CN of the first "Signer #0" Subject. That CN is read up to the
    // next slash, so the comma inside it stays. The CA's Subject under "Signer #1" is not taken.
    const QByteArray verified = "Signer's certificate:\n"
                                "\t------------------\n"
                                "\tSigner #0:\n"
                                "\t\tSubject: /O=Org/CN=Example Publisher, Ltd./OU=Dev\n"
                                "\t\tIssuer : /CN=Example CA\n"
                                "Signing certificate chain verified using:\n"
                                "\tSigner #1:\n"
                                "\t\tSubject: /CN=Example CA\n"
                                "Signature verification: ok\n"
                                "Succeeded\n";
    // The Subject holds \xHH escapes. To match the expected name, fromOutput must turn them back
    // into bytes and read those as UTF-8.
    const QByteArray utf8 = "Signer's certificate:\n\tSigner #0:\n"
                            "\t\tSubject: /CN=\\xE5\\x8D\\xA1\\xE7\\xBB\\xB4 Test/O=Org\n"
                            "Signature verification: ok\n";
    struct Case {
        const char* name;
        // By the case names, the fields are started, timed out, crashed and exit code, followed by
        // the output.
        ProcessResult result;
        int status;
        QString signer;
    } cases[] = {
        {"verified", {true, false, false, 0, verified, {}}, 0, QStringLiteral("Example Publisher, Ltd.")},
        {"non-ASCII name", {true, false, false, 0, utf8, {}}, 0, QStringLiteral("卡维 Test")},
        {"exit 0 without the verdict", {true, false, false, 0, "Succeeded\n", {}}, 1, {}},
        {"a failed signature among ok ones",
         {true, false, false, 0, verified + "Signature verification: failed\n", {}},
         1,
         {}},
        {"failed", {true, false, false, 1, verified, {}}, 1, {}},
        {"not started", {false, false, false, -1, {}, {}}, -1, {}},
        {"timed out", {true, true, false, -1, verified, {}}, -2, {}},
        {"crashed", {true, false, true, 0, verified, {}}, -3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureCheck check = SignatureVerifier::fromOutput(c.result);
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.signer, c.signer);
    }
}

// Signed, tampered and unsigned executables from a test CA (made once for the suite).
class SignedFiles : public ::testing::Test {
protected:
    // The executables and CA files are built once for the suite and shared by every test through
    // the static pointer.
    static void SetUpTestSuite() { files = new test_support::SignedExe(); }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }

    void SetUp() override {
        // When missing() names a tool, the test is skipped rather than failed. Any other set-up
        // failure fails the test, and the reason is shown.
        if (!files->missing().isEmpty())
            GTEST_SKIP() << files->missing().toStdString() << " is not installed";
        ASSERT_TRUE(files->ok()) << "fixture set-up failed: " << files->error().toStdString();
    }

    static QString path(const char* name) { return files->path(QString::fromLatin1(name)); }

    // Each test gets a verifier with a real process runner, trusting only the given CA file.
    std::shared_ptr<SignatureVerifier> verifier(QString caFile) const {
        SignatureVerifier::Options options;
        options.caFile = std::move(caFile);
        return std::make_shared<SignatureVerifier>(ProcessRunner::system(), options);
    }

    static inline test_support::SignedExe* files = nullptr;
};

// The signer name must match the one the fixture signed with.
TEST_F(SignedFiles, SignedByTrustedCaVerifiesWithSignerName) {
    const SignatureCheck check = runTask(verifier(path("ca.pem"))->verify(path("signed.exe")));
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.signer, test_support::SignedExe::signerName());
}

TEST_F(SignedFiles, TamperedUnsignedUntrustedAndMissingFilesFail) {
    struct Case {
        const char* file;
        const char* ca;
    } cases[] = {
        {"tampered.exe", "ca.pem"}, {"plain.exe", "ca.pem"},
        {"signed.exe", "leaf.pem"},                    // a chain that does not end at a trusted root
        {"no-such.exe", "ca.pem"},  {"t.c", "ca.pem"}, // not an executable at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SignatureCheck check = runTask(verifier(path(c.ca))->verify(path(c.file)));
        // Each kind of bad input gives some nonzero status and no signer. Which nonzero value it
        // is, is not checked.
        EXPECT_NE(check.status, 0);
        EXPECT_EQ(check.signer, QString());
    }
}

TEST_F(SignedFiles, ChannelAnswersEachRequestWithItsOwnResult) {
    MethodChannel channel(QStringLiteral("app/update"));
    SignatureVerifier::serve(channel, verifier(path("ca.pem")));
    std::optional<MethodReply> signedReply;
    std::optional<MethodReply> plainReply;
    const auto call = [&](const QString& file, std::optional<MethodReply>* into) {
        channel.invokeNative(QStringLiteral("verifySignature"), QVariantMap{{QStringLiteral("path"), file}},
                             [into](const MethodReply& r) { *into = r; });
    };
    call(path("plain.exe"), &plainReply);
    call(path("signed.exe"), &signedReply);
    // Neither reply may arrive inside invokeNative. The checks run as separate processes and
    // answer later from the event loop.
    EXPECT_FALSE(signedReply || plainReply) << "answered before the check ran";
    // The requests go out unsigned-first, so each reply must carry the result of its own file,
    // whatever order the checks finish in.
    ASSERT_TRUE(waitUntil([&] { return signedReply && plainReply; }, std::chrono::seconds(60)));

    ASSERT_TRUE(signedReply->isSuccess());
    const QVariantMap ok = signedReply->value.toMap();
    EXPECT_EQ(ok.value(QStringLiteral("status")).toLongLong(), 0);
    EXPECT_EQ(ok.value(QStringLiteral("signer")).toString(), QStringLiteral("Karvi Test Publisher"));
    // The reply map carries exactly the keys signer and status. QVariantMap keeps keys sorted, so
    // this is the expected order.
    EXPECT_EQ(ok.keys(), (QStringList{QStringLiteral("signer"), QStringLiteral("status")}));
    ASSERT_TRUE(plainReply->isSuccess());
    const QVariantMap bad = plainReply->value.toMap();
    EXPECT_NE(bad.value(QStringLiteral("status")).toLongLong(), 0);
    EXPECT_EQ(bad.value(QStringLiteral("signer")).toString(), QString());
}

TEST_F(SignedFiles, ChannelDroppedWhileCheckingAnswersNothingLater) {
    auto channel = std::make_unique<MethodChannel>(QStringLiteral("app/update"));
    SignatureVerifier::serve(*channel, verifier(path("ca.pem")));
    int answers = 0;
    channel->invokeNative(QStringLiteral("verifySignature"),
                          QVariantMap{{QStringLiteral("path"), path("signed.exe")}},
                          [&](const MethodReply&) { ++answers; });
    // The channel is destroyed while the check is still running. The callback must then never
    // fire, and the late answer must not touch the freed channel.
    channel.reset();
    // The process still runs to its end; its answer goes nowhere.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // The callback captured answers by reference, so a late call would be counted here.
    EXPECT_EQ(answers, 0);
}

} // namespace

TEST(SignatureChannel, BadArgumentsAndUnknownMethods) {
    MethodChannel channel(QStringLiteral("app/update"));
    // Default options are enough, because every call below is rejected before any process would
    // start.
    SignatureVerifier::serve(
        channel, std::make_shared<SignatureVerifier>(ProcessRunner::system(), SignatureVerifier::Options{}));
    struct Case {
        const char* name;
        QVariant arguments;
    } cases[] = {
        {"not a map", QVariant(QStringLiteral("/tmp/x.exe"))},
        {"null", QVariant()},
        {"no path", QVariantMap{{QStringLiteral("file"), QStringLiteral("/tmp/x.exe")}}},
        {"empty path", QVariantMap{{QStringLiteral("path"), QString()}}},
        {"path not a string", QVariantMap{{QStringLiteral("path"), qint64(5)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<MethodReply> reply;
        channel.invokeNative(QStringLiteral("verifySignature"), c.arguments,
                             [&](const MethodReply& r) { reply = r; });
        // Argument errors are answered at once, inside invokeNative.
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->kind, MethodReply::Kind::error);
        EXPECT_EQ(reply->code, QStringLiteral("bad_args"));
        EXPECT_EQ(reply->message, QStringLiteral("path is required"));
    }
    std::optional<MethodReply> reply;
    // A method name other than verifySignature gets a notImplemented reply, not an error.
    channel.invokeNative(QStringLiteral("verify"), QVariant(), [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, MethodReply::Kind::notImplemented);
}
