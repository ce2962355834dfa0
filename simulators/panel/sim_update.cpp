/*
 * Simulates the update server. UpdateScenario holds what it offers and apply changes it field by
 * field. manifest builds the /version.json body from the scenario, and serveInstaller writes a raw
 * HTTP/1.1 response for the installer straight onto the socket. The installer body comes from a
 * Source, which is a size plus a function returning the bytes at any offset, so large bodies are
 * produced on demand instead of being built whole. Sending is driven by the socket's bytesWritten
 * signal and, when a delay is set, by a single-shot timer.
 */
#include "sim_update.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

// This is the length of each read from a Source, and the writer stops queueing once four of these
// (256 KiB) or more wait unsent.
constexpr qint64 pieceSize = 64 * 1024;
// The HTML body has this length whatever installerSize says.
constexpr qint64 htmlSize = 2 * 1024 * 1024;

// The installer's bytes, read piece by piece.
struct Source {
    qint64 size = 0;
    std::function<QByteArray(qint64 offset, qint64 length)> read;
};

// Bytes depend only on the absolute offset, so pieces read separately join into one consistent
// body. Offsets 0 and 1 get first and second, and every other offset gets 'a' + at % 26, so offset
// 27 gives 'b'.
QByteArray filler(qint64 offset, qint64 length, char first, char second) {
    QByteArray bytes(length, 'k');
    for (qint64 i = 0; i < length; ++i) {
        const qint64 at = offset + i;
        bytes[i] = at == 0 ? first : at == 1 ? second : static_cast<char>('a' + at % 26);
    }
    return bytes;
}

// Any kind other than package, html and file falls through to the short fixed text at the end, and
// nullopt comes back only when a file kind cannot open its file.
std::optional<Source> sourceFor(const UpdateScenario& scenario) {
    if (scenario.installer == QStringLiteral("package"))
        return Source{scenario.installerSize,
                      [](qint64 offset, qint64 length) { return filler(offset, length, 'M', 'Z'); }};
    if (scenario.installer == QStringLiteral("html")) {
        const QByteArray head = QByteArrayLiteral("<!DOCTYPE html><html><head><title>502 Bad Gateway</title>"
                                                  "</head><body><h1>502 Bad Gateway</h1><!--");
        // The head is laid over the first bytes of the filler, so the page starts with it and the
        // rest is filler inside the open comment.
        return Source{htmlSize, [head](qint64 offset, qint64 length) {
                          QByteArray bytes = filler(offset, length, '<', '!');
                          for (qint64 i = 0; i < length && offset + i < head.size(); ++i)
                              bytes[i] = head[offset + i];
                          return bytes;
                      }};
    }
    if (scenario.installer == QStringLiteral("file")) {
        // The shared pointer keeps the file open for as long as a copy of the read function
        // exists.
        auto file = std::make_shared<QFile>(scenario.installerPath);
        if (!file->open(QIODevice::ReadOnly))
            return std::nullopt;
        return Source{file->size(), [file](qint64 offset, qint64 length) {
                          // The read seeks first because pieces are requested by absolute offset.
                          file->seek(offset);
                          return file->read(length);
                      }};
    }
    const QByteArray standIn = QByteArrayLiteral("MZ karvi installer stand-in\n");
    return Source{standIn.size(),
                  [standIn](qint64 offset, qint64 length) { return standIn.mid(offset, length); }};
}

// Connection: close together with an exact Content-Length lets the client find the end of the
// body.
QByteArray head(int status, const QByteArray& type, qint64 length) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Simulated\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

} // namespace

// Members are assigned as they are read and checked only afterwards, so a false return leaves the
// new values already in place.
bool UpdateScenario::apply(const QJsonObject& changes, QString* error) {
    const auto text = [&](const char* key, QString& field) {
        if (changes.contains(QLatin1String(key)))
            field = changes.value(QLatin1String(key)).toString();
    };
    // Numbers arrive as JSON doubles and are cast to the field's type, so 65536.7 becomes 65536,
    // and a non-number becomes 0.
    const auto number = [&](const char* key, auto& field) {
        if (changes.contains(QLatin1String(key)))
            field = static_cast<std::remove_reference_t<decltype(field)>>(
                changes.value(QLatin1String(key)).toDouble());
    };
    text("version", version);
    text("min", min);
    text("notes", notes);
    text("url", url);
    number("manifest_status", manifestStatus);
    // An empty string clears the body, which brings back the generated manifest.
    if (changes.contains(QStringLiteral("manifest_body")))
        manifestBody = changes.value(QStringLiteral("manifest_body")).toString().toUtf8();
    text("installer", installer);
    text("installer_path", installerPath);
    number("installer_size", installerSize);
    number("installer_status", installerStatus);
    number("chunk_delay_ms", chunkDelayMs);
    static const QStringList kinds{QStringLiteral("stand-in"), QStringLiteral("package"),
                                   QStringLiteral("html"), QStringLiteral("file")};
    if (!kinds.contains(installer)) {
        *error = QStringLiteral("unknown installer kind ") + installer;
        return false;
    }
    // An installer_size below 2 could not hold the two leading bytes of the package body.
    if (installerSize < 2 || chunkDelayMs < 0) {
        *error = QStringLiteral("installer_size and chunk_delay_ms out of range");
        return false;
    }
    return true;
}

// notes, manifest_body and installer_path are left out.
QJsonObject UpdateScenario::toJson() const {
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("min"), min},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("manifest_status"), manifestStatus},
                       {QStringLiteral("installer"), installer},
                       {QStringLiteral("installer_size"), installerSize},
                       {QStringLiteral("installer_status"), installerStatus},
                       {QStringLiteral("chunk_delay_ms"), chunkDelayMs}};
}

// A non-empty manifestBody is returned verbatim and ignores every other field.
QByteArray SimUpdate::manifest(const UpdateScenario& scenario, const QString& origin) {
    if (!scenario.manifestBody.isEmpty())
        return scenario.manifestBody;
    QJsonObject windows{{QStringLiteral("version"), scenario.version},
                        {QStringLiteral("url"), scenario.url.isEmpty()
                                                    ? origin + QStringLiteral("/download/karvi-setup.exe")
                                                    : scenario.url},
                        {QStringLiteral("notes"), scenario.notes}};
    if (!scenario.min.isEmpty())
        windows.insert(QStringLiteral("min"), scenario.min);
    return QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}}).toJson(QJsonDocument::Compact);
}

void SimUpdate::serveInstaller(const UpdateScenario& scenario, QTcpSocket* socket) {
    // Any status outside 200–299 gets a short JSON body with that status, and no installer bytes
    // are sent.
    if (scenario.installerStatus < 200 || scenario.installerStatus > 299) {
        const QByteArray body = QByteArrayLiteral("{\"message\":\"installer not available\"}");
        socket->write(head(scenario.installerStatus, QByteArrayLiteral("application/json"), body.size()) +
                      body);
        socket->disconnectFromHost();
        return;
    }
    const std::optional<Source> source = sourceFor(scenario);
    if (!source) {
        const QByteArray body = QByteArrayLiteral("{\"message\":\"installer missing\"}");
        socket->write(head(500, QByteArrayLiteral("application/json"), body.size()) + body);
        socket->disconnectFromHost();
        return;
    }
    const QByteArray type = scenario.installer == QStringLiteral("html")
                                ? QByteArrayLiteral("text/html")
                                : QByteArrayLiteral("application/octet-stream");
    // The headers go out before any body byte, so the client learns the full length up front.
    socket->write(head(200, type, source->size));

    // At most a few pieces are queued ahead of the client; with a delay, one piece per tick.
    auto sent = std::make_shared<qint64>(0);
    // The QPointer becomes null if the socket is destroyed, so a late call does nothing.
    QPointer<QTcpSocket> guard(socket);
    const int delay = scenario.chunkDelayMs;
    // The timer is parented to the socket, so it is deleted along with the connection.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    // Both connections capture this shared pointer, which keeps the pump alive for as long as
    // either of them can fire.
    auto pump = std::make_shared<std::function<void()>>();
    *pump = [guard, source = *source, sent, delay, timer] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        // Without a delay the loop fills the socket until 256 KiB or more are waiting and then
        // returns, and the next bytesWritten resumes it. For example, the default 1536 KiB package
        // goes out as 24 pieces.
        while (*sent < source.size && guard->bytesToWrite() < 4 * pieceSize) {
            // With a delay, a bytesWritten that arrives while the timer runs must not send early,
            // so only the timeout sends the next piece.
            if (delay > 0 && timer->isActive())
                return;
            const QByteArray piece = source.read(*sent, qMin(pieceSize, source.size - *sent));
            // An empty read ends the loop so that it cannot spin.
            if (piece.isEmpty())
                break;
            guard->write(piece);
            *sent += piece.size();
            // With a delay exactly one piece goes out per tick, so the timer restarts and the pump
            // waits for it.
            if (delay > 0) {
                timer->start(delay);
                return;
            }
        }
        // disconnectFromHost writes any queued bytes before closing, so the last piece still
        // reaches the client.
        if (*sent >= source.size || !guard->isOpen())
            guard->disconnectFromHost();
    };
    QObject::connect(timer, &QTimer::timeout, socket, [pump] { (*pump)(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [pump] { (*pump)(); });
    // With a delay, even the first piece waits one tick.
    if (delay > 0)
        timer->start(delay);
    else
        (*pump)();
}
