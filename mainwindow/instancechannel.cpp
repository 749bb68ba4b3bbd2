#include "mainwindow/instancechannel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace vc {

namespace {

constexpr int kConnectMilliseconds = 2000;

}  // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::DefaultSocketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("vellumcraft.socket"));
}

bool InstanceChannel::handOverOrListen(const QStringList& paths) {
    // Without the lock two starts could both find nobody listening and both listen, the
    // second taking the socket from the first.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    // A start that holds the lock and hangs must not hang this one too.
    lock.tryLock(15000);
    if (handOver(paths)) return true;
    listen();
    return false;
}

bool InstanceChannel::handOver(const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectMilliseconds)) return false;
    QByteArray message;
    for (const QString& path : paths) message += path.toUtf8() + '\0';
    socket.write(message);
    socket.waitForBytesWritten(kConnectMilliseconds);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMilliseconds);
    return true;
}

void InstanceChannel::listen() {
    // Nobody answers at the socket: what stands there was left by a copy that ended.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
    // A window that cannot listen still works; later starts then open windows of their own.
    m_server->listen(m_socketPath);
}

void InstanceChannel::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The socket keeps what arrives; the paths are complete when the start hangs up.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            QStringList paths;
            for (const QByteArray& path : socket->readAll().split('\0'))
                if (!path.isEmpty()) paths << QString::fromUtf8(path);
            socket->deleteLater();
            if (!paths.isEmpty()) emit pathsArrived(paths);
        });
    }
}

}  // namespace vc
