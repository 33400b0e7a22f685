#include "app/single_instance.h"

#include "platform/files.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cstdio>

namespace kestrova {

namespace {

const QByteArray SHOW_REQUEST = "show\n";
const QByteArray SHOWN_REPLY = "shown\n";

// The longest socket path a Unix socket address can hold, less some room.
constexpr int MAX_SOCKET_PATH = 100;

} // namespace

SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent)
    , _directory(directory)
{}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::lock_path() const
{
    return _directory + QStringLiteral("/instance.lock");
}

QString SingleInstance::server_name() const
{
    // Beside the lock, so only this user can reach it; a home directory too
    // deep for a socket address falls back to a per-user name in the
    // temporary directory.
    const QString beside = _directory + QStringLiteral("/instance.sock");
    if (QFile::encodeName(beside).size() < MAX_SOCKET_PATH)
        return beside;
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(_directory), QCryptographicHash::Sha256);
    return QStringLiteral("kestrova-upload-") + account_key() + QLatin1Char('-') +
           QString::fromLatin1(digest.toHex().left(16));
}

bool SingleInstance::claim()
{
    // The directory of the first start ever; later starts find it there.
    if (!QDir().mkpath(_directory)) {
        std::fprintf(stderr, "Cannot make the data directory %s: another running copy cannot be detected\n",
                     qPrintable(QDir::toNativeSeparators(_directory)));
        return true;
    }
    _lock = std::make_unique<QLockFile>(lock_path());
    // A program may run for days: a lock is stale only when its process is gone.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        const QLockFile::LockError error = _lock->error();
        _lock.reset();
        if (error == QLockFile::LockFailedError)
            return false;
        std::fprintf(stderr, "Cannot take the lock %s: another running copy cannot be detected\n",
                     qPrintable(QDir::toNativeSeparators(lock_path())));
        return true;
    }

    // A socket left by a killed program is ours to replace now that we hold the lock.
    QLocalServer::removeServer(server_name());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_on_connection);
    if (!_server->listen(server_name()))
        std::fprintf(stderr, "Cannot listen for later starts: %s\n", qPrintable(_server->errorString()));
    return true;
}

void SingleInstance::_on_connection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Nothing this small needs more; anything else is not a later start.
                if (socket->bytesAvailable() > SHOW_REQUEST.size())
                    socket->abort();
                return;
            }
            if (socket->readLine(64) == SHOW_REQUEST) {
                emit show_requested();
                socket->write(SHOWN_REPLY);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::ask_running_to_show(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    // The running program may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(server_name());
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    socket.write(SHOW_REQUEST);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine(64) == SHOWN_REPLY;
}

void SingleInstance::release()
{
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
    if (_lock) {
        _lock->unlock();
        _lock.reset();
    }
}

} // namespace kestrova
