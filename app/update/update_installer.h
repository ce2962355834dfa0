#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "update/update_info.h"

class CancelToken;
class MethodChannel;

// Fetches the installer of an update, checks its shape and its code signature, and hands over to it.
// Files live in the updates folder of the cache directory: "<name>.part" while downloading, then
// "<name>", and the installer writes "<name>.log". Nothing there survives the next start.
class UpdateInstaller {
public:
    // Where the running connection stands, for the download's proxy.
    struct Connection {
        bool connected = false;
        bool tun = false;
        int mixedPort = 0;
    };
    // Ends the application in order and starts `executable` with `arguments`, detached.
    using QuitAndRun = std::function<QCoro::Task<void>(QString executable, QStringList arguments)>;
    // Reports (received bytes, total bytes); total is 0 or less when unknown.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    struct Options {
        QString updatesDir;
        QString expectedSigner;
        std::function<Connection()> connection; // none: never connected
        QPointer<MethodChannel> channel;        // "app/update"
        QuitAndRun quitAndRun;
        std::chrono::milliseconds connectTimeout{15000};
        std::chrono::milliseconds receiveTimeout{60000}; // longest silence during the download
        // The longest a whole download may take, however the server spaces its bytes.
        std::chrono::milliseconds totalTimeout{std::chrono::hours(2)};
        // The largest installer accepted; the download stops as soon as more arrives.
        qint64 maxBytes = qint64(2) * 1024 * 1024 * 1024;

        // The build's settings: the per-user cache directory and the expected publisher.
        static Options fromBuild();
    };

    // Below this size a file is no installer.
    static constexpr qint64 minPackageBytes = 1024 * 1024;

    explicit UpdateInstaller(Options options);

    // The per-user updates folder: the application cache directory + "/updates".
    static QString defaultUpdatesDir();
    // Deletes everything in `updatesDir` (folders too); never fails.
    static void cleanupOld(const QString& updatesDir);

    QString updatesDir() const { return _options.updatesDir; }
    // The path of the installer of `info` in the updates folder (the folder is created).
    QString targetFile(const UpdateInfo& info) const;
    static QString fileName(const UpdateInfo& info);

    // A package on disk for `info` (shape checked, signature not yet): one complete from earlier in
    // this run, else a fresh download. Throws TransportError (kind `cancelled` when `cancel` fired)
    // or UpdateException("not a package"); the partial file never outlives a failure.
    QCoro::Task<QString> obtain(UpdateInfo info, std::shared_ptr<CancelToken> cancel,
                                Progress progress) const;

    // "PROXY 127.0.0.1:<port>" while connected through the system proxy, "DIRECT" otherwise.
    QString proxyRule() const;

    // At least minPackageBytes long and starting with "MZ"; any failure to read counts as no.
    static bool looksLikePackage(const QString& path);
    static bool magicOk(const QByteArray& firstBytes);

    // Asks the native side whether `path` carries a valid, trusted signature of the expected signer.
    QCoro::Task<bool> verifyWindowsSignature(QString path) const;
    // The native answer is { "status": 0 (valid and trusted), "signer": the exact expected name }.
    static bool signatureOk(const QVariant& result, const QString& expectedSigner);
    // verifyWindowsSignature; a file that fails is deleted.
    QCoro::Task<bool> verifyOrDiscard(QString path) const;

    // The installer's switches for a silent install that closes and relaunches the application.
    static QStringList installArguments(const QString& path);
    // Quits the application and starts the installer at `path`.
    QCoro::Task<void> installWindows(QString path) const;

private:
    Options _options;
};
