#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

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

QString SingleInstance::defaultDirectory() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString SingleInstance::socketPath() const {
    return QDir(_directory).filePath(_key + QStringLiteral(".sock"));
}

bool SingleInstance::claim() {
    QDir().mkpath(_directory);
    _lock = std::make_unique<QLockFile>(QDir(_directory).filePath(_key + QStringLiteral(".lock")));
    // A lock left by a copy that died is stale (its process is gone) and is taken over.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        _lock.reset();
        return false;
    }
    // Holding the lock, any socket file left behind is ours to replace.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(socketPath()))
        qWarning().noquote() << "single instance: cannot listen:" << _server->errorString();
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    return true;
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
        if (self)
            emit self->notified(delivered);
    };
    connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write(showRequest); });
    connect(socket, &QLocalSocket::readyRead, socket, [finish] { finish(true); });
    connect(socket, &QLocalSocket::disconnected, socket, [finish] { finish(false); });
    connect(socket, &QLocalSocket::errorOccurred, socket,
            [finish](QLocalSocket::LocalSocketError) { finish(false); });
    QTimer::singleShot(timeoutMs, socket, [finish] { finish(false); });
    socket->connectToServer(socketPath());
}
