/*
 * Carries a transfer's bytes either straight on the socket (in the clear) or through OpenSSL
 * driven on two memory BIOs (over TLS). Socket bytes are fed into the read BIO, pump() runs the
 * handshake and decrypts into _plain, and flush_tls() moves whatever OpenSSL queued in the write
 * BIO onto the socket. The flags _ended, _finishing and _handshake_done decide between ended() and
 * closed(); ended() is emitted at most once. finish() closes our side, while the camera's side
 * ends by close_notify, by a bare close, or by a break.
 */
#include "camera/private/data_stream.h"

#include "platform/connection_end.h"

#include <QTcpSocket>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrova::camera {

namespace {

// Step size for both TLS buffers, each held on the stack in pump() and flush_tls().
constexpr int CHUNK = 64 * 1024;
constexpr qint64 READ_BUFFER = 1 << 20;

QString tls_error_text()
{
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    return QString::fromLatin1(reason);
}

} // namespace

DataStream::DataStream(QTcpSocket* socket, SSL_CTX* tls, QObject* parent)
    : QObject(parent)
    , _socket(socket)
    , _end(std::make_unique<ConnectionEnd>(socket->socketDescriptor()))
{
    socket->setParent(this);
    // What a slow disk has not taken yet waits in the kernel, which then slows
    // the camera down, rather than in this process's memory.
    socket->setReadBufferSize(READ_BUFFER);
    if (tls) {
        _ssl = SSL_new(tls);
        // The SSL object owns both BIOs, so SSL_free in the destructor frees them too. Accept
        // state makes the receiver the TLS server, whichever side connected.
        SSL_set_bio(_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_accept_state(_ssl);
    }
    connect(socket, &QIODevice::readyRead, this, &DataStream::on_socket_readable);
    connect(socket, &QAbstractSocket::disconnected, this, &DataStream::on_socket_gone);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A closing peer is reported as an error too; disconnected() follows.
        if (error != QAbstractSocket::RemoteHostClosedError && !_ended && !_finishing) {
            _ended = true;
            emit ended(false, _socket->errorString());
        }
    });
}

DataStream::~DataStream()
{
    // SSL_free accepts null, so a stream in the clear needs no check.
    SSL_free(_ssl);
}

QByteArray DataStream::take()
{
    if (!_ssl)
        return _socket ? _socket->readAll() : QByteArray();
    // Over TLS the socket has already been drained into OpenSSL, so the decrypted buffer is handed
    // out; in the clear the socket is read directly.
    return std::exchange(_plain, QByteArray());
}

void DataStream::write(const QByteArray& bytes)
{
    if (!_ssl) {
        _socket->write(bytes);
        return;
    }
    if (!_handshake_done) {
        // Held until the handshake ends, when pump() writes it.
        _pending += bytes;
        return;
    }
    if (!bytes.isEmpty() && SSL_write(_ssl, bytes.constData(), bytes.size()) <= 0) {
        tls_failed(tls_error_text());
        return;
    }
    flush_tls();
}

void DataStream::finish()
{
    _finishing = true;
    if (!_socket)
        return;
    if (!_ssl) {
        _socket->disconnectFromHost();
        return;
    }
    // Mid-handshake nothing is sent yet: _finishing makes pump() start the shutdown once the
    // handshake ends.
    if (_handshake_done)
        start_shutdown();
}

void DataStream::start_shutdown()
{
    SSL_shutdown(_ssl);
    ERR_clear_error();
    flush_tls();
    _socket->disconnectFromHost();
}

void DataStream::abort()
{
    _ended = true;
    _end->release();
    if (_socket) {
        // Disconnected first, so the abort raises neither ended() nor closed().
        disconnect(_socket, nullptr, this, nullptr);
        _socket->abort();
    }
}

void DataStream::on_socket_readable()
{
    if (!_ssl) {
        emit readable();
        return;
    }
    const QByteArray bytes = _socket->readAll();
    BIO_write(SSL_get_rbio(_ssl), bytes.constData(), bytes.size());
    pump();
}

void DataStream::pump()
{
    if (!_handshake_done) {
        const int result = SSL_do_handshake(_ssl);
        if (result != 1) {
            const int error = SSL_get_error(_ssl, result);
            flush_tls();
            // WANT_READ and WANT_WRITE only mean more bytes from the camera are needed; any
            // handshake reply has already been flushed.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                tls_failed(QStringLiteral("TLS handshake failed: ") + tls_error_text());
            return;
        }
        _handshake_done = true;
        flush_tls();
        if (!_pending.isEmpty())
            write(std::exchange(_pending, QByteArray()));
        if (_finishing)
            start_shutdown();
    }
    const int before = _plain.size();
    char buffer[CHUNK];
    // Drains every decrypted record now buffered; WANT_READ means the bytes received so far are
    // used up.
    for (;;) {
        const int n = SSL_read(_ssl, buffer, CHUNK);
        if (n > 0) {
            _plain.append(buffer, n);
            continue;
        }
        const int error = SSL_get_error(_ssl, n);
        if (error == SSL_ERROR_ZERO_RETURN) {
            // The camera's close_notify: all it sent is here. Ours answers it.
            _peer_closed = true;
            break;
        }
        if (error != SSL_ERROR_WANT_READ) {
            flush_tls();
            tls_failed(tls_error_text());
            return;
        }
        break;
    }
    flush_tls();
    if (_plain.size() > before)
        emit readable();
    if (_peer_closed && !_ended) {
        _ended = true;
        _ended_clean = true;
        // When finishing, our close_notify has already gone out through start_shutdown().
        if (!_finishing) {
            SSL_shutdown(_ssl);
            ERR_clear_error();
            flush_tls();
        }
        emit ended(true, QString());
    }
}

void DataStream::flush_tls()
{
    BIO* out = SSL_get_wbio(_ssl);
    char buffer[CHUNK];
    while (BIO_ctrl_pending(out) > 0) {
        const int n = BIO_read(out, buffer, CHUNK);
        if (n <= 0)
            break;
        if (_socket)
            _socket->write(buffer, n);
    }
}

void DataStream::tls_failed(const QString& why)
{
    if (_ended)
        return;
    _ended = true;
    _end->release();
    if (_socket)
        _socket->abort();
    emit ended(false, why);
}

void DataStream::on_socket_gone()
{
    // What came with the close is read before the close counts.
    if (_ssl && !_ended && _socket && _socket->bytesAvailable() > 0)
        on_socket_readable();
    if (_finishing) {
        _end->release();
        emit closed();
        return;
    }
    if (_ended) {
        _end->release();
        return;
    }
    _ended = true;
    // Read before release(), which every exit of this method calls.
    const bool reset = _end->how() == ConnectionEnd::How::Reset;
    _end->release();
    // A handshake that never ended carried no data: that is no end of a file.
    const bool cut_in_handshake = _ssl && !_handshake_done;
    // A bare close after the data with no reset counts as clean, as in the clear; a reset, or a
    // close before the handshake ended, does not.
    _ended_clean = !reset && !cut_in_handshake;
    emit ended(_ended_clean, reset              ? QStringLiteral("the connection was reset")
                             : cut_in_handshake ? QStringLiteral("closed during the TLS handshake")
                                                : QString());
}

} // namespace kestrova::camera
