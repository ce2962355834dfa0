#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

// One running copy per user and data directory. The first copy holds a lock file and listens on a
// local socket; a later copy finds the lock taken, asks the first one over the socket to show its
// window, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance (see keyFor); `directory` holds the lock file and the socket and
    // must be private to the user.
    SingleInstance(QString key, QString directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The name for one user's copy on one data directory.
    static QString keyFor(const QString& dataDir);
    // The user's runtime directory (private to the user), else the temporary folder.
    static QString defaultDirectory();

    // True when this process is the first copy: it then listens and emits showRequested() when a
    // later copy starts. False when another copy runs.
    bool claim();

    // As a later copy: asks the first one to show its window. Emits notified() once done (or when
    // the first copy cannot be reached within `timeoutMs`), without blocking.
    void notifyFirst(int timeoutMs = 3000);

    QString socketPath() const;

signals:
    void showRequested();
    void notified(bool delivered);

private:
    void _onConnection();

    QString _key;
    QString _directory;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
};
