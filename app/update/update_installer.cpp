/*
 * Downloads an update's installer into the updates folder, checks it, and launches it. obtain
 * reuses a complete file, or streams the body through PanelHttpClient into a ".part" file, checks
 * status, storage and shape, and only then renames the file to its target name.
 * verifyWindowsSignature asks the native side over the method channel, and verifyOrDiscard deletes
 * a file that fails. installWindows hands the absolute path and the silent-install switches to the
 * quitAndRun callback. The download's proxy is read from the connection callback each time obtain
 * runs.
 */
#include "update/update_installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "build_config.h"
#include "panel/panel_api.h"
#include "panel/panel_http_client.h"
#include "panel/transport_error.h"
#include "platform/cancel_token.h"
#include "platform/method_channel.h"
#include "platform/private_files.h"

namespace {

// The two forms proxyRule returns; networkProxy reads the second back.
const QString directRule = QStringLiteral("DIRECT");
const QString proxyPrefix = QStringLiteral("PROXY 127.0.0.1:");

// The Qt proxy a rule of proxyRule() stands for.
QNetworkProxy networkProxy(const QString& rule) {
    if (rule.startsWith(proxyPrefix)) {
        const int port = rule.mid(proxyPrefix.size()).toInt();
        return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                             static_cast<quint16>(port));
    }
    // Any other rule, DIRECT included, means no proxy.
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

QString sanitized(QString text, const QRegularExpression& outside) {
    // Each character the pattern matches becomes one "_".
    return text.replace(outside, QStringLiteral("_"));
}

[[noreturn]] void throwCancelled() {
    // A cancel before the download raises the same error kind as one during it, so callers see one
    // kind for a cancel at any point of obtain.
    throw TransportError({TransportErrorKind::cancelled, TransportCause::none},
                         transportErrorKindName(TransportErrorKind::cancelled));
}

} // namespace

UpdateInstaller::Options UpdateInstaller::Options::fromBuild() {
    Options options;
    options.updatesDir = defaultUpdatesDir();
    options.expectedSigner = QStringLiteral(KARVI_UPDATE_PUBLISHER);
    return options;
}

UpdateInstaller::UpdateInstaller(Options options)
    : _options(std::move(options)) {}

QString UpdateInstaller::defaultUpdatesDir() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

void UpdateInstaller::cleanupOld(const QString& updatesDir) {
    // An empty path clears nothing.
    if (updatesDir.isEmpty())
        return;
    // Links are removed themselves, never what they point to: a link in the folder's place (or
    // anywhere inside it) must not make the start-up empty another folder.
    clearFolderWithoutFollowing(updatesDir);
}

QString UpdateInstaller::fileName(const UpdateInfo& info) {
    // Segments are split before they are decoded, so an encoded "/" stays inside its segment.
    const QStringList segments = QUrl(info.url).path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    // Example: a path ending "/files/App%20Setup.exe" gives the name "App Setup.exe"; a URL with
    // no path segment gives "update".
    const QString name =
        segments.isEmpty() ? QStringLiteral("update") : QUrl::fromPercentEncoding(segments.last().toUtf8());
    // Example: name "App Setup.exe" with version "v1.0.19" ends as "App_Setup-v1.0.19.exe".
    const qsizetype dot = name.lastIndexOf(u'.');
    QString base = name;
    QString extension = QStringLiteral(".exe");
    // With dot >= 1, a leading dot as in ".hidden" stays part of the base; a name without an
    // extension gets ".exe".
    if (dot >= 1) {
        base = name.left(dot);
        extension = name.mid(dot);
    }
    static const QRegularExpression outsideName(QStringLiteral("[^A-Za-z0-9._-]"));
    static const QRegularExpression outsideVersion(QStringLiteral("[^0-9A-Za-z.]"));
    // The extension comes from the server too: it must not add a folder or a drive to the path.
    return sanitized(base, outsideName) + u'-' + sanitized(info.version, outsideVersion) +
           sanitized(extension, outsideName);
}

QString UpdateInstaller::targetFile(const UpdateInfo& info) const {
    // Creates the folder and its parents on each call; if that fails, the error shows up when the
    // file cannot be opened.
    QDir().mkpath(_options.updatesDir);
    return QDir(_options.updatesDir).filePath(fileName(info));
}

QString UpdateInstaller::proxyRule() const {
    // No callback counts as not connected.
    const Connection now = _options.connection ? _options.connection() : Connection{};
    // Only a connection without TUN routes the download through the local mixed port; otherwise it
    // goes direct.
    if (now.connected && !now.tun)
        return proxyPrefix + QString::number(now.mixedPort);
    return directRule;
}

bool UpdateInstaller::magicOk(const QByteArray& firstBytes) {
    // These are the first two bytes of a Windows executable; shorter input fails.
    return firstBytes.size() >= 2 && firstBytes[0] == 'M' && firstBytes[1] == 'Z';
}

bool UpdateInstaller::looksLikePackage(const QString& path) {
    QFile file(path);
    // The size is checked before reading, so a small or unopenable file fails without a read.
    if (!file.open(QIODevice::ReadOnly) || file.size() < minPackageBytes)
        return false;
    return magicOk(file.read(2));
}

QCoro::Task<QString> UpdateInstaller::obtain(UpdateInfo info, std::shared_ptr<CancelToken> cancel,
                                             Progress progress) const {
    const QString target = targetFile(info);
    if (looksLikePackage(target))
        co_return target; // fetched earlier in this run
    const QString part = target + QStringLiteral(".part");
    // Removes a leftover partial file so that NewOnly below can create it.
    QFile::remove(part);
    // Checked after the cleanup and before any network work.
    if (cancel && cancel->isCancelled())
        throwCancelled();

    // The file is shared with the sink's lambdas, so it stays alive for as long as the sink holds
    // them.
    auto file = std::make_shared<QFile>(part);
    // A new file only: whatever still has the name (a link, say) is never opened and written through.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw UpdateException(QStringLiteral("cannot write to the updates folder: ") + file->errorString());

    PanelHttpClient::Options client;
    client.connectTimeout = _options.connectTimeout;
    client.receiveTimeout = _options.receiveTimeout;
    client.defaultHeaders = {{QByteArrayLiteral("User-Agent"), PanelApi::userAgent.toUtf8()}};
    client.transport = HttpTransport{false};
    // The proxy follows the connection state at the start of this download.
    client.proxy = networkProxy(proxyRule());
    PanelHttpClient http(std::move(client));

    auto sink = std::make_shared<BodySink>();
    // Succeeds only when the whole piece was written.
    sink->write = [file](const QByteArray& piece) { return file->write(piece) == piece.size(); };
    // Truncates and rewinds the partial file; both steps must succeed.
    sink->reset = [file] { return file->resize(0) && file->seek(0); };
    sink->progress = std::move(progress);
    sink->cancel = cancel;
    // The installer carries no secret: a download server may hand it out from another origin.
    const RequestLimits limits{_options.maxBytes, _options.totalTimeout, true};

    std::optional<HttpAnswer> answer;
    // Any exception from send, cancellation included, closes and deletes the partial file and then
    // propagates.
    try {
        answer = co_await http.send(QByteArrayLiteral("GET"), info.url, {}, std::nullopt, limits, sink);
    } catch (...) {
        file->close();
        QFile::remove(part);
        throw;
    }
    // The flush result is kept because close flushes too but reports nothing.
    const bool stored = file->flush();
    file->close();
    // A cancel that arrived after send returned still discards the download.
    if (cancel && cancel->isCancelled()) {
        QFile::remove(part);
        throwCancelled();
    }
    // The body of a non-2xx answer has already been written, so it is deleted here.
    if (answer->status < 200 || answer->status > 299) {
        QFile::remove(part);
        throw UpdateException(QStringLiteral("HTTP %1").arg(answer->status));
    }
    if (!stored || file->error() != QFileDevice::NoError) {
        QFile::remove(part);
        throw UpdateException(QStringLiteral("the download could not be stored"));
    }
    if (!looksLikePackage(part)) {
        QFile::remove(part);
        throw UpdateException(QStringLiteral("not a package"));
    }
    // QFile::rename does not overwrite an existing file, so any older target goes first.
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        throw UpdateException(QStringLiteral("the download could not be stored"));
    }
    co_return target;
}

bool UpdateInstaller::signatureOk(const QVariant& result, const QString& expectedSigner) {
    // Anything but a map, or an empty expected signer, is a failure.
    if (result.typeId() != QMetaType::QVariantMap || expectedSigner.isEmpty())
        return false;
    const QVariantMap map = result.toMap();
    const QVariant status = map.value(QStringLiteral("status"));
    const QVariant signer = map.value(QStringLiteral("signer"));
    const int type = status.typeId();
    // The status must have an integer type and be zero; a string "0" or a double 0.0 fails.
    const bool integer = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                         type == QMetaType::ULongLong;
    // The signer must match exactly, case included.
    return integer && status.toLongLong() == 0 && signer.typeId() == QMetaType::QString &&
           signer.toString() == expectedSigner;
}

QCoro::Task<bool> UpdateInstaller::verifyWindowsSignature(QString path) const {
    QPointer<MethodChannel> channel = _options.channel;
    const QString expected = _options.expectedSigner;
    // No channel, whether never set or already destroyed, means unverified.
    if (!channel)
        co_return false;
    // An absolute path is sent, so the answer does not depend on the current directory.
    const QVariantMap arguments{{QStringLiteral("path"), QFileInfo(path).absoluteFilePath()}};
    const MethodReply reply = co_await channel->callNative(QStringLiteral("verifySignature"), arguments);
    co_return reply.isSuccess() && signatureOk(reply.value, expected);
}

QCoro::Task<bool> UpdateInstaller::verifyOrDiscard(QString path) const {
    const bool ok = co_await verifyWindowsSignature(path);
    // Deleting the failed file stops a later obtain from reusing it, since obtain returns any
    // target that has the right shape.
    if (!ok)
        QFile::remove(path);
    co_return ok;
}

QStringList UpdateInstaller::installArguments(const QString& path) {
    // The log is written next to the installer, as "<path>.log", in the updates folder.
    return {QStringLiteral("/VERYSILENT"),
            QStringLiteral("/SUPPRESSMSGBOXES"),
            QStringLiteral("/NORESTART"),
            QStringLiteral("/CLOSEAPPLICATIONS"),
            QStringLiteral("/FORCECLOSEAPPLICATIONS"),
            QStringLiteral("/RELAUNCH=1"),
            QStringLiteral("/LOG=") + path + QStringLiteral(".log")};
}

QCoro::Task<void> UpdateInstaller::installWindows(QString path) const {
    // Without a callback nothing is started; the caller gets an error.
    if (!_options.quitAndRun)
        throw UpdateException(QStringLiteral("the installer cannot be started here"));
    // The command line gets an absolute path with native separators.
    const QString executable = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QStringList arguments = installArguments(executable);
    co_await _options.quitAndRun(executable, arguments);
}
