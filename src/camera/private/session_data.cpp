// Data connections: passive (the camera connects to us) and active (we connect
// to the camera; Canon bodies, among others, use it until told otherwise), and
// the folder listings that travel over them.

#include "camera/peer_address.h"
#include "camera/private/data_channel.h"
#include "camera/private/data_stream.h"
#include "camera/private/ftp_path.h"
#include "camera/private/ftp_server.h"
#include "camera/private/ftp_session.h"
#include "camera/private/listing.h"

#include <QFileInfo>

namespace kestrova::camera {

namespace {

// The port of a PORT argument "h1,h2,h3,h4,p1,p2" or an EPRT one "|1|a.b.c.d|port|",
// when the address in it is `peer`'s own and the port not a system one (RFC
// 2577): a data connection never goes to another machine or service.
std::optional<quint16> camera_port(bool extended, const QString& argument, const QHostAddress& peer)
{
    QHostAddress address;
    int port = 0;
    if (extended) {
        if (argument.size() < 2)
            return std::nullopt;
        const QStringList parts = argument.split(argument.front());
        if (parts.size() != 5 || !address.setAddress(parts[2]))
            return std::nullopt;
        bool ok = false;
        port = parts[3].toInt(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        const QStringList parts = argument.split(QLatin1Char(','));
        if (parts.size() != 6)
            return std::nullopt;
        int numbers[6];
        for (int i = 0; i < 6; ++i) {
            bool ok = false;
            numbers[i] = parts[i].trimmed().toInt(&ok);
            if (!ok || numbers[i] < 0 || numbers[i] > 255)
                return std::nullopt;
        }
        address.setAddress(quint32(numbers[0]) << 24 | quint32(numbers[1]) << 16 | quint32(numbers[2]) << 8 |
                           quint32(numbers[3]));
        port = numbers[4] * 256 + numbers[5];
    }
    // The address goes through plain_address before it is compared, so the camera must name the
    // very address it connected from.
    if (port < 1024 || port > 65535 || plain_address(address) != peer)
        return std::nullopt;
    return quint16(port);
}

// LIST and NLST may carry ls options ("-la") before the path.
QString without_options(const QString& argument)
{
    // Each leading word that starts with '-' is dropped: "-la /DCIM" gives "/DCIM". "-la" alone
    // gives empty text, which on_list reads as the current folder.
    QString rest = argument.trimmed();
    while (rest.startsWith(QLatin1Char('-'))) {
        const int space = rest.indexOf(QLatin1Char(' '));
        rest = space < 0 ? QString() : rest.mid(space + 1).trimmed();
    }
    return rest;
}

} // namespace

void Session::drop_data()
{
    // The channel is deleted later, not now, because drop_data runs from the channel's own
    // signals, as in on_list's handlers.
    if (_data)
        _data->deleteLater();
    _data = nullptr;
}

void Session::on_pasv(bool extended, const QString& argument)
{
    // EPSV ALL is only answered; no port is opened.
    if (extended && argument.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0) {
        reply(200, QStringLiteral("EPSV only from now on"));
        return;
    }
    drop_data();
    // PASV's reply can carry only an IPv4 address, so on an IPv6 control connection only EPSV
    // works.
    const QHostAddress local = plain_address(_control->localAddress());
    if (!extended && local.protocol() != QAbstractSocket::IPv4Protocol) {
        reply(425, QStringLiteral("PASV needs IPv4; use EPSV"));
        return;
    }
    DataChannel::Options options;
    options.peer = _peer;
    options.tls = _protected_data ? _server.data_tls() : nullptr;
    options.wait_ms = _server.settings().limits.data_idle_seconds * 1000;
    QString why;
    const CameraSettings& settings = _server.settings();
    // A port is taken from the settings' passive range. When none is free, the camera gets 425 and
    // the log records its address and the reason.
    _data = DataChannel::listen(local, settings.passive_first, settings.passive_last, options, this, &why);
    if (!_data) {
        reply(425, QStringLiteral("No free data port"));
        ReceiverNote note;
        note.level = ReceiverNote::Level::Warning;
        note.event = QStringLiteral("camera_no_data_port");
        note.fields = {{QStringLiteral("address"), address()}, {QStringLiteral("error"), why}};
        _server.note(note);
        return;
    }
    connect(_data, &DataChannel::stranger, this,
            [this](const QHostAddress& stranger) { _server.stranger_refused(stranger, QStringLiteral("data")); });
    const quint16 port = _data->port();
    if (extended) {
        reply(229, QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(port));
        return;
    }
    const quint32 ip = local.toIPv4Address();
    reply(227, QStringLiteral("Entering Passive Mode (%1,%2,%3,%4,%5,%6)")
                   .arg(ip >> 24)
                   .arg((ip >> 16) & 0xff)
                   .arg((ip >> 8) & 0xff)
                   .arg(ip & 0xff)
                   .arg(port >> 8)
                   .arg(port & 0xff));
}

void Session::on_port(bool extended, const QString& argument)
{
    drop_data();
    const std::optional<quint16> port = camera_port(extended, argument, _peer);
    if (!port) {
        reply(501, QStringLiteral("Only your own address and a port above 1023"));
        return;
    }
    DataChannel::Options options;
    options.peer = _peer;
    options.tls = _protected_data ? _server.data_tls() : nullptr;
    options.wait_ms = _server.settings().limits.data_idle_seconds * 1000;
    // The 200 only means the port was accepted. Whether the camera can be reached shows only when
    // a transfer opens the channel.
    _data = DataChannel::connect_to(*port, options, this);
    reply(200, QStringLiteral("PORT noted"));
}

bool Session::data_ready_for_transfer()
{
    // When the server runs TLS, PROT P is required before any transfer, and this is checked even
    // before a data connection is asked for.
    if (_server.tls() && !_protected_data) {
        reply(521, QStringLiteral("Data connections must be protected: PROT P"));
        return false;
    }
    if (!_data) {
        reply(425, QStringLiteral("Use PASV, EPSV or PORT first"));
        return false;
    }
    return true;
}

void Session::on_list(bool names_only, const QString& argument)
{
    if (!data_ready_for_transfer())
        return;
    const QString given = without_options(argument);
    // With no path, the current folder is listed. When clean_path refuses the path, the data
    // connection is dropped and nothing more is said here.
    const std::optional<QString> clean = given.isEmpty() ? std::optional<QString>(_cwd) : clean_path(given);
    if (!clean) {
        drop_data();
        return;
    }
    const QString path = on_disk(_server.root(), *clean);
    if (!QFileInfo::exists(path) || !stays_inside(_server.root(), path)) {
        drop_data();
        reply(550, QStringLiteral("No such file or folder"));
        return;
    }
    const QByteArray text = listing(path, names_only);
    // Each handler compares _data with the channel captured here, so events from a channel already
    // replaced by a later PASV or PORT change nothing. Lines wait until the listing ends, which is
    // reported as 226 on close, 426 on an unclean end, or 425 when no connection is made. Every
    // one of these calls after_transfer.
    DataChannel* data = _data;
    _listing_running = true;
    _idle.stop();
    reply(150, QStringLiteral("Here comes the listing"));
    const auto send = [this, data, text] {
        DataStream* stream = data->stream();
        connect(stream, &DataStream::closed, this, [this, data] {
            if (_data != data)
                return;
            _listing_running = false;
            drop_data();
            reply(226, QStringLiteral("Listing sent"));
            after_transfer();
        });
        connect(stream, &DataStream::ended, this, [this, data](bool clean) {
            if (_data != data || clean)
                return;
            _listing_running = false;
            drop_data();
            reply(426, QStringLiteral("Data connection lost"));
            after_transfer();
        });
        stream->write(text);
        stream->finish();
    };
    connect(data, &DataChannel::failed, this, [this, data] {
        if (_data != data)
            return;
        _listing_running = false;
        drop_data();
        reply(425, QStringLiteral("No data connection"));
        after_transfer();
    });
    // A channel that already has its stream is sent to at once; otherwise sending waits for
    // connected. open() comes last, once every handler is connected.
    if (data->stream())
        send();
    else
        connect(data, &DataChannel::connected, this, send);
    data->open();
}

void Session::after_transfer()
{
    // The idle timer starts again. Then a QUIT held during the transfer is answered now, or else
    // the lines held in _input are read.
    restart_idle();
    if (_quit_after_transfer) {
        reply(221, QStringLiteral("Goodbye"));
        close_soon();
        return;
    }
    process_lines();
}

} // namespace kestrova::camera
