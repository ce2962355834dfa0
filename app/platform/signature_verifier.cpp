#include "platform/signature_verifier.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>

#include "platform/method_channel.h"
#include "platform/process_runner.h"

namespace {

// osslsigncode prints names in OpenSSL's one-line form, with bytes outside ASCII as "\xHH".
QString decodeOneLine(const QString& text) {
    QByteArray bytes;
    const QByteArray latin = text.toUtf8();
    for (qsizetype i = 0; i < latin.size(); ++i) {
        if (latin[i] == '\\' && i + 3 < latin.size() && (latin[i + 1] == 'x' || latin[i + 1] == 'X')) {
            bool ok = false;
            const int value = latin.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(latin[i]);
    }
    return QString::fromUtf8(bytes);
}

// The common name in a one-line subject such as "/O=Example/CN=Example Publisher, Ltd.".
QString commonNameOf(const QString& subject) {
    static const QRegularExpression re(QStringLiteral("(?:^|/)CN=(.*?)(?=/[A-Za-z][A-Za-z0-9.]*=|\\z)"));
    const auto match = re.match(subject);
    return match.hasMatch() ? decodeOneLine(match.captured(1)) : QString();
}

// The subject of the first signer of the primary signature: the first "Subject:" after the
// "Signer's certificate:" heading.
QString signerSubject(const QString& output) {
    const qsizetype section = output.indexOf(QLatin1String("Signer's certificate:"));
    if (section < 0)
        return {};
    static const QRegularExpression re(QStringLiteral("^\\s*Subject:\\s?(.*)$"),
                                       QRegularExpression::MultilineOption);
    const auto match = re.match(output, section);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QCoro::Task<void> answerCheck(std::shared_ptr<const SignatureVerifier> verifier, QString path,
                              MethodResult result) {
    const SignatureCheck check = co_await verifier->verify(path);
    QVariantMap reply;
    reply.insert(QStringLiteral("status"), qint64(check.status));
    reply.insert(QStringLiteral("signer"), check.signer);
    result.success(reply);
}

} // namespace

SignatureVerifier::SignatureVerifier(std::shared_ptr<ProcessRunner> runner, Options options)
    : _runner(std::move(runner))
    , _options(std::move(options)) {}

QCoro::Task<SignatureCheck> SignatureVerifier::verify(QString path) const {
    if (path.isEmpty())
        co_return SignatureCheck{};
    // "-in" before the path, so a path that looks like an option is still read as the file.
    // Revocation is not checked (and no CRL is fetched), as on Windows.
    const QStringList arguments{QStringLiteral("verify"),      QStringLiteral("-CAfile"), _options.caFile,
                                QStringLiteral("-ignore-crl"), QStringLiteral("-in"),     path};
    const ProcessResult result = co_await _runner->run(_options.program, arguments, _options.timeout);
    co_return fromOutput(result);
}

SignatureCheck SignatureVerifier::fromOutput(const ProcessResult& result) {
    // A check that could not run or did not finish is a failure with a status of its own.
    if (!result.started)
        return {-1, {}};
    if (result.timedOut)
        return {-2, {}};
    if (result.crashed)
        return {-3, {}};
    if (result.exitCode != 0)
        return {result.exitCode, {}};
    const QString output = QString::fromUtf8(result.standardOutput);
    const bool verified = output.contains(QLatin1String("Signature verification: ok")) &&
                          !output.contains(QLatin1String("Signature verification: failed"));
    if (!verified)
        return {1, {}};
    return {0, commonNameOf(signerSubject(output))};
}

void SignatureVerifier::serve(MethodChannel& channel, std::shared_ptr<const SignatureVerifier> verifier) {
    channel.setNativeHandler(
        [verifier](const QString& method, const QVariant& arguments, MethodResult result) {
            if (method != QLatin1String("verifySignature")) {
                result.notImplemented();
                return;
            }
            const QVariant path = arguments.typeId() == QMetaType::QVariantMap
                                      ? arguments.toMap().value(QStringLiteral("path"))
                                      : QVariant();
            if (path.typeId() != QMetaType::QString || path.toString().isEmpty()) {
                result.error(QStringLiteral("bad_args"), QStringLiteral("path is required"));
                return;
            }
            answerCheck(verifier, path.toString(), std::move(result));
        });
}
