/*
 * Sets up the data connection of one transfer, either by listening on a port range (passive) or by
 * connecting out (active), and hands the socket to a DataStream. Both paths meet in take(), which
 * stops the wait timer and emits connected(). open() arms that timer, so failed() fires when no
 * connection stands in time. A passive listener closes once it accepts the camera, so each port
 * serves a single transfer.
 */
#include "camera/private/data_channel.h"

#include "camera/peer_address.h"
#include "camera/private/data_stream.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <utility>

namespace kestrova::camera {

namespace {

// Hands every connection over as a socket descriptor, so its peer is checked
// before anything else happens.
class DescriptorListener : public QTcpServer
{
public:
    DescriptorListener(std::function<void(qintptr)> incoming, QObject* parent)
        : QTcpServer(parent)
        , _incoming(std::move(incoming))
    {}

protected:
    // Takes the raw descriptor so that the channel, and not Qt's pending queue, decides what
    // becomes of it.
    void incomingConnection(qintptr descriptor) override { _incoming(descriptor); }

private:
    std::function<void(qintptr)> _incoming;
};

} // namespace

DataChannel::DataChannel(const Options& options, QObject* parent)
    : QObject(parent)
    , _options(options)
{
    _wait.setSingleShot(true);
    connect(&_wait, &QTimer::timeout, this, [this] { emit failed(QStringLiteral("no data connection")); });
}

DataChannel* DataChannel::listen(const QHostAddress& local, quint16 first, quint16 last, const Options& options,
                                 QObject* parent, QString* error)
{
    auto* channel = new DataChannel(options, parent);
    channel->_listener =
        new DescriptorListener([channel](qintptr descriptor) { channel->on_incoming(descriptor); }, channel);
    // One connection, for one transfer.
    channel->_listener->setMaxPendingConnections(1);
    // The counter is quint32 so that a range ending at 65535 still stops; a quint16 would wrap to
    // 0 and never leave the loop.
    for (quint32 port = first; port <= last; ++port) {
        if (channel->_listener->listen(local, quint16(port))) {
            channel->_port = quint16(port);
            return channel;
        }
    }
    if (error)
        *error = channel->_listener->errorString();
    delete channel;
    return nullptr;
}

DataChannel* DataChannel::connect_to(quint16 port, const Options& options, QObject* parent)
{
    auto* channel = new DataChannel(options, parent);
    channel->_port = port;
    return channel;
}

void DataChannel::on_incoming(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    // Refused: a descriptor that will not take, any knock after the stream exists, or any address
    // but the camera's. Addresses are compared in plain form, so a mapped IPv4 peer still matches.
    if (!socket->setSocketDescriptor(descriptor) || _stream ||
        plain_address(socket->peerAddress()) != plain_address(_options.peer)) {
        const QHostAddress address = socket->peerAddress();
        socket->abort();
        socket->deleteLater();
        // Once a stream stands, further knocks are dropped without a stranger() signal.
        if (!_stream)
            emit stranger(address);
        return;
    }
    // The port is this transfer's alone: nobody else may connect to it now.
    _listener->close();
    take(socket);
}

void DataChannel::take(QTcpSocket* socket)
{
    _stream = new DataStream(socket, _options.tls, this);
    _wait.stop();
    emit connected();
}

void DataChannel::open()
{
    // Repeat calls do nothing. A passive connection that arrived before open() needs no wait.
    if (_opened)
        return;
    _opened = true;
    if (_stream)
        return;
    _wait.start(_options.wait_ms);
    if (passive())
        return;
    auto* socket = new QTcpSocket(this);
    connect(socket, &QAbstractSocket::connected, this, [this, socket] { take(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        // An error after take() belongs to the stream, not to the channel.
        if (!_stream) {
            _wait.stop();
            emit failed(socket->errorString());
        }
    });
    socket->connectToHost(plain_address(_options.peer), _port);
}

} // namespace kestrova::camera
