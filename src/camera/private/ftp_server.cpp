/*
 * Runs the control side of the camera receiver. listen() clears stale part files and opens the
 * port, and on_incoming() screens each connection by address and by count before making a Session.
 * Sessions report back through session_signed_in, file_received and session_ended. Per-address
 * totals live in _sent, and publish_cameras() rebuilds the list of signed-in cameras from the live
 * sessions after each change. shutdown() ends every session and deletes every child on the owning
 * thread.
 */
#include "camera/private/ftp_server.h"

#include "camera/private/ftp_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpServer>

#include <algorithm>
#include <functional>
#include <utility>

namespace kestrova::camera {

namespace {

// Part files live here, hidden, on the receiving folder's own file system:
// a finished file moves into place in one rename, and folder watchers and
// listings pass hidden folders by.
const char INCOMING[] = "/.incoming";

class ControlListener : public QTcpServer
{
public:
    ControlListener(std::function<void(qintptr)> incoming, QObject* parent)
        : QTcpServer(parent)
        , _incoming(std::move(incoming))
    {}

protected:
    // Takes the raw descriptor so the peer is checked before any byte is read or sent.
    void incomingConnection(qintptr descriptor) override { _incoming(descriptor); }

private:
    std::function<void(qintptr)> _incoming;
};

} // namespace

Server::Server(Setup setup)
    : _setup(std::move(setup))
{
    // Without a given policy, only private and loopback peers are let in.
    if (!_setup.allowed)
        _setup.allowed = &is_private_peer;
}

Server::~Server() = default;

QString Server::incoming_folder() const
{
    return _setup.root + QLatin1String(INCOMING);
}

Server::Listening Server::listen()
{
    Listening result;
    // Parts a crash left behind belong to no transfer any more.
    QDir incoming(incoming_folder());
    if (incoming.exists()) {
        // Only *.part files are removed; anything else in the folder stays.
        for (const QString& name : incoming.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden))
            incoming.remove(name);
    } else if (!QDir().mkpath(incoming_folder())) {
        result.why = QStringLiteral("cannot make ") + incoming_folder();
        return result;
    }
    _listener = new ControlListener([this](qintptr descriptor) { on_incoming(descriptor); }, this);
    const QHostAddress address = _setup.settings.bind_address.isEmpty() ? QHostAddress(QHostAddress::Any)
                                                                        : QHostAddress(_setup.settings.bind_address);
    if (!_listener->listen(address, _setup.settings.port)) {
        // port_in_use is set only for AddressInUseError; any other failure leaves it false.
        result.port_in_use = _listener->serverError() == QAbstractSocket::AddressInUseError;
        result.why = _listener->errorString();
        delete _listener;
        _listener = nullptr;
        return result;
    }
    result.ok = true;
    result.port = _listener->serverPort();
    return result;
}

void Server::shutdown()
{
    if (_listener)
        _listener->close();
    // Walks a copy, so the loop is unaffected if ending a session changes _sessions.
    const QList<Session*> sessions = _sessions;
    for (Session* session : sessions)
        session->end_now();
    _sessions.clear();
    // Everything that holds a socket goes here, on the thread that owns it.
    const QObjectList owned = children();
    qDeleteAll(owned);
    _listener = nullptr;
}

void Server::on_incoming(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Plain form, so a mapped IPv4 peer counts as its IPv4 self, both in the policy and in the
    // per-address count.
    const QHostAddress peer = plain_address(socket->peerAddress());
    if (!_setup.allowed(peer)) {
        socket->abort();
        socket->deleteLater();
        stranger_refused(peer, QStringLiteral("control"));
        return;
    }
    int from_peer = 0;
    for (const Session* session : qAsConst(_sessions))
        from_peer += session->peer() == peer;
    const CameraLimits& limits = _setup.settings.limits;
    // Example with the defaults: four sessions from one address make a fifth from there get 421,
    // as does any connection once 16 sessions stand.
    if (_sessions.size() >= limits.max_connections || from_peer >= limits.max_per_address) {
        socket->write("421 Too many connections; try again later\r\n");
        socket->disconnectFromHost();
        // The socket deletes itself once the reply has gone and the connection has closed.
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        ReceiverNote note;
        note.level = ReceiverNote::Level::Warning;
        note.event = QStringLiteral("camera_too_many_connections");
        note.fields = {{QStringLiteral("address"), peer.toString()}};
        emit noted(note);
        return;
    }
    auto* session = new Session(*this, socket);
    _sessions.append(session);
    session->begin();
}

// Names take the form "<milliseconds in base 36>-<n>.part". The per-server counter keeps apart two
// parts made in the same millisecond.
QString Server::new_part_path()
{
    // Someone tidying the receiving folder may have taken it away.
    QDir().mkpath(incoming_folder());
    // Numbered, not named: a camera's name may take all the room a name has.
    return incoming_folder() + QLatin1Char('/') + QString::number(QDateTime::currentMSecsSinceEpoch(), 36) +
           QLatin1Char('-') + QString::number(++_parts_made) + QStringLiteral(".part");
}

void Server::session_signed_in(Session* session)
{
    // operator[] creates the entry on first sign-in, and its counts survive the address's later
    // reconnects.
    CameraInfo& info = _sent[session->address()];
    info.address = session->address();
    ReceiverNote note;
    note.event = QStringLiteral("camera_signed_in");
    note.fields = {{QStringLiteral("address"), session->address()}};
    emit noted(note);
    publish_cameras();
}

void Server::session_ended(Session* session)
{
    _sessions.removeOne(session);
    // Only signed-in sessions appear in the published list, so only their end changes it.
    if (session->signed_in())
        publish_cameras();
}

void Server::file_received(Session* session, const QString& path, qint64 bytes, bool new_file)
{
    CameraInfo& info = _sent[session->address()];
    info.address = session->address();
    info.last_file = QFileInfo(path).fileName();
    ++info.files;
    ReceiverNote note;
    note.event = new_file ? QStringLiteral("camera_photo_received") : QStringLiteral("camera_photo_again");
    note.fields = {{QStringLiteral("address"), session->address()},
                   {QStringLiteral("file"), QDir(_setup.root).relativeFilePath(path)},
                   {QStringLiteral("bytes"), bytes}};
    emit noted(note);
    // Only a new file raises photo_received(); a repeat is only noted, as camera_photo_again.
    if (new_file)
        emit photo_received(path);
    publish_cameras();
}

void Server::stranger_refused(const QHostAddress& address, const QString& where)
{
    ReceiverNote note;
    note.level = ReceiverNote::Level::Warning;
    note.event = QStringLiteral("camera_peer_refused");
    note.fields = {{QStringLiteral("address"), address.toString()}, {QStringLiteral("connection"), where}};
    emit noted(note);
}

void Server::publish_cameras()
{
    QVector<CameraInfo> cameras;
    // Sessions sharing one address show as one camera, since _sent is keyed by address.
    for (const Session* session : qAsConst(_sessions)) {
        if (!session->signed_in())
            continue;
        const CameraInfo& info = _sent[session->address()];
        const bool listed = std::any_of(cameras.cbegin(), cameras.cend(),
                                        [&](const CameraInfo& camera) { return camera.address == info.address; });
        if (!listed)
            cameras.append(info);
    }
    emit cameras_changed(cameras);
}

} // namespace kestrova::camera
