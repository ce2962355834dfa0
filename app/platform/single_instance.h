#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QFileSystemWatcher;
class QLocalServer;

// One running copy per user and data directory. The first copy holds a lock file and listens on a
// local socket; a later copy finds the lock taken, asks the first one over the socket to show its
// window, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance (see keyFor); `directory` holds the lock file and the socket: a
    // folder only this user owns and may enter (checked by claim()).
    SingleInstance(QString key, QString directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The name for one user's copy on one data directory.
    static QString keyFor(const QString& dataDir);
    // Where the lock and the socket live: the user's runtime directory when it is the user's alone
    // (owner and mode checked), else `dataDir`. Never a shared folder such as /tmp, where another
    // user could plant the lock and keep this client from starting.
    static QString defaultDirectory(const QString& dataDir);

    // True when this process is the first copy: it then listens and emits showRequested() when a
    // later copy starts. False when another copy runs. A directory that is not this user's alone is
    // not trusted with the lock: the process then runs as a first copy that no later one can find.
    bool claim();

    // As a later copy: asks the first one to show its window. Emits notified() once done (or when
    // the first copy cannot be reached within `timeoutMs`), without blocking, and always from the
    // event loop, never from inside this call.
    void notifyFirst(int timeoutMs = 3000);

    // As a later copy, before the application's event loop runs: hands the start over to the first
    // copy, or becomes the first copy when that one has ended meanwhile, trying again until
    // `limit` has passed. True when this process became the first copy (claim() succeeded); false
    // when the first copy was told, or could not be reached in time (this process should end).
    bool handOverOrClaim(std::chrono::milliseconds limit = std::chrono::seconds(5));

    QString socketPath() const;

signals:
    void showRequested();
    void notified(bool delivered);

private:
    void _onConnection();
    void _listen();

    QString _key;
    QString _directory;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    // Sees the socket file go (a clean-up of the folder) so that the server listens again.
    QFileSystemWatcher* _watcher = nullptr;
};
