#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "platform/private_files.h"

namespace {
const QByteArray showRequest = "show\n";
}

SingleInstance::SingleInstance(QString key, QString directory, QObject* parent)
    : QObject(parent)
    , _key(std::move(key))
    , _directory(std::move(directory)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::keyFor(const QString& dataDir) {
    // The data directory decides which copy is "the same": hashed, since it may be long or odd.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(dataDir).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("karvi-") + QString::fromLatin1(digest);
}

QString SingleInstance::defaultDirectory(const QString& dataDir) {
    // Qt's own runtime location falls back to a folder under /tmp when the runtime directory is
    // refused; a folder there can be made by anyone first. Only a checked folder of ours is used.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return runtime;
    return dataDir;
}

QString SingleInstance::socketPath() const {
    return QDir(_directory).filePath(_key + QStringLiteral(".sock"));
}

bool SingleInstance::claim() {
    if (_server)
        return true;
    // A folder that exists is used only as it is: tightening one that others could enter would
    // keep whatever they put there meanwhile.
    if (!QFileInfo::exists(_directory))
        makePrivateDirectory(_directory);
    if (!isPrivateDirectory(_directory)) {
        // Someone else could hold or plant the lock here: never let that keep the client from
        // starting. Without a lock, this copy cannot be found by later ones.
        qWarning().noquote()
            << "single instance: the lock folder is not this user's alone, running without it";
        return true;
    }
    _lock = std::make_unique<QLockFile>(QDir(_directory).filePath(_key + QStringLiteral(".lock")));
    // A lock left by a copy that died is stale (its process is gone) and is taken over.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        _lock.reset();
        return false;
    }
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    _listen();
    // A socket file removed while this copy runs (a clean-up of the folder) would leave later
    // copies nobody to hand over to: listen again when it goes. Woken by the file system only.
    _watcher = new QFileSystemWatcher(QStringList{_directory}, this);
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!QFileInfo(socketPath()).exists())
            _listen();
    });
    return true;
}

void SingleInstance::_listen() {
    _server->close();
    // Holding the lock, any socket file left behind is ours to replace.
    QLocalServer::removeServer(socketPath());
    if (!_server->listen(socketPath()))
        qWarning().noquote() << "single instance: cannot listen:" << _server->errorString();
}

bool SingleInstance::handOverOrClaim(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    for (;;) {
        if (claim())
            return true;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        bool delivered = false;
        {
            QEventLoop loop;
            connect(this, &SingleInstance::notified, &loop, [&](bool ok) {
                delivered = ok;
                loop.quit();
            });
            notifyFirst(static_cast<int>(std::min<qint64>(left, 1000)));
            loop.exec();
        }
        if (delivered)
            return false;
        // Unreachable: the first copy may be ending (its lock then goes) or listening again in a
        // moment. Try again shortly.
        const qint64 pause = std::min<qint64>(deadline.remainingTime(), 200);
        if (pause > 0) {
            QEventLoop wait;
            QTimer::singleShot(static_cast<int>(pause), &wait, &QEventLoop::quit);
            wait.exec();
        }
    }
}

void SingleInstance::_onConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Anything but the one request is ignored; a peer that says nothing is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == showRequest)
                emit showRequested();
            socket->write("ok\n");
            socket->disconnectFromServer();
        });
    }
}

void SingleInstance::notifyFirst(int timeoutMs) {
    auto* socket = new QLocalSocket(this);
    auto done = std::make_shared<bool>(false);
    QPointer<SingleInstance> self(this);
    auto finish = [self, socket, done](bool delivered) {
        if (*done)
            return;
        *done = true;
        socket->deleteLater();
        // Queued: a socket that fails at once would otherwise answer inside connectToServer(),
        // before the caller waits for the answer (and before any event loop runs).
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, delivered] {
                    if (self)
                        emit self->notified(delivered);
                },
                Qt::QueuedConnection);
    };
    connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write(showRequest); });
    connect(socket, &QLocalSocket::readyRead, socket, [finish] { finish(true); });
    connect(socket, &QLocalSocket::disconnected, socket, [finish] { finish(false); });
    connect(socket, &QLocalSocket::errorOccurred, socket,
            [finish](QLocalSocket::LocalSocketError) { finish(false); });
    QTimer::singleShot(timeoutMs, socket, [finish] { finish(false); });
    socket->connectToServer(socketPath());
}
