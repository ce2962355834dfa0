#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QTcpSocket;

// What the simulated update server offers. Tests change it through POST /sim/update with a JSON
// object holding any of these members (those left out keep their value).
struct UpdateScenario {
    QString version = QStringLiteral("1.0.18"); // "version" in the manifest
    QString min;                                // "min" (left out when empty)
    QString notes = QStringLiteral("Simulated release");
    QString url;              // "url"; empty: this simulator's installer download
    int manifestStatus = 200; // status of /version.json
    QByteArray manifestBody;  // served as /version.json instead of the manifest when not empty
    // The installer at /download/karvi-setup.exe:
    //   "stand-in": a small file that starts with "MZ" (too small to be a package);
    //   "package":  "MZ" followed by filler, `installerSize` bytes in all;
    //   "html":     a 2 MiB HTML page;
    //   "file":     the file at `installerPath` (a test may have signed it).
    QString installer = QStringLiteral("stand-in");
    QString installerPath;
    qint64 installerSize = 1536 * 1024;
    int installerStatus = 200;
    // Pause before each 64 KiB piece of the installer (slow delivery for cancel tests).
    int chunkDelayMs = 0;

    // Applies the members present in `changes`; false (and `error` set) for a bad one.
    bool apply(const QJsonObject& changes, QString* error);
    QJsonObject toJson() const;
};

// The update server's two resources.
namespace SimUpdate {

// The body of /version.json; `origin` is where this simulator is reached.
QByteArray manifest(const UpdateScenario& scenario, const QString& origin);

// Streams the installer onto `socket` as a whole HTTP/1.1 answer, piece by piece as the client
// takes it (a large installer is never held in memory), then closes the connection.
void serveInstaller(const UpdateScenario& scenario, QTcpSocket* socket);

} // namespace SimUpdate
