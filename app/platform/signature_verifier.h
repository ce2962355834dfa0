#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

class MethodChannel;
class ProcessRunner;
struct ProcessResult;

// What a code-signature check found: status 0 only for a valid signature from a trusted chain, and
// then the common name of the signing certificate's subject (else "").
struct SignatureCheck {
    int status = 1;
    QString signer;
};

// Checks the Authenticode signature of a Windows executable with `osslsigncode verify` against a
// bundle of trusted CA certificates (the system's by default), and answers the "app/update"
// channel's "verifySignature" calls with it. Each request runs its own process; requests are
// independent and answered in whatever order they finish.
class SignatureVerifier {
public:
    struct Options {
        QString caFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        QString program = QStringLiteral("osslsigncode");
        std::chrono::milliseconds timeout{120000};
    };

    SignatureVerifier(std::shared_ptr<ProcessRunner> runner, Options options);

    QCoro::Task<SignatureCheck> verify(QString path) const;
    // The verdict read from one run of `osslsigncode verify`.
    static SignatureCheck fromOutput(const ProcessResult& result);

    // Installs the native handler of "app/update" on `channel`.
    static void serve(MethodChannel& channel, std::shared_ptr<const SignatureVerifier> verifier);

private:
    std::shared_ptr<ProcessRunner> _runner;
    Options _options;
};
