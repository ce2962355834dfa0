#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

#include "update/update_info.h"

// Reads the update server's manifest ("/version.json") and tells whether a newer version exists.
class UpdateService {
public:
    // The version of this client.
    static const QString currentVersion;

    struct Options {
        QString manifestUrl; // origin of the update server + "/version.json"
        std::chrono::milliseconds connectTimeout{8000};
        std::chrono::milliseconds receiveTimeout{8000};
        // The longest the whole manifest request may take, however the server spaces its bytes.
        std::chrono::milliseconds totalTimeout{30000};
        // Certificates trusted in addition to the system's (tests with their own server).
        QList<QSslCertificate> extraCaCertificates;

        // The build's update origin; a development build takes KARVI_UPDATE_ORIGIN from the
        // environment when it is set.
        static Options fromBuild();
    };

    // The largest manifest accepted; a bigger answer is a failure.
    static constexpr qint64 manifestLimit = 256 * 1024;

    explicit UpdateService(Options options);

    // The offered update, or none when there is nothing newer. Throws on transport, status and
    // format failures (TransportError, UpdateException).
    QCoro::Task<std::optional<UpdateInfo>> fetch() const;
    // As fetch(), with every failure giving none.
    QCoro::Task<std::optional<UpdateInfo>> check() const;

    // 1 when `version` is newer than `current`, -1 when older, 0 when equal.
    static int compareVersion(const QString& version, const QString& current = currentVersion);
    // The manifest's body read into an update: none when nothing newer is offered.
    static std::optional<UpdateInfo> fromManifest(const QByteArray& body,
                                                  const QString& current = currentVersion);

    const Options& options() const { return _options; }

private:
    Options _options;
};
