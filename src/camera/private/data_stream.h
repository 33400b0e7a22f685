#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTcpSocket;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kestrova {
class ConnectionEnd;
}

namespace kestrova::camera {

// The bytes of one data connection, in the clear or through TLS with the
// receiver as the TLS server (RFC 4217).
//
// Over TLS a camera should end a transfer with close_notify, and waits for
// ours in answer (Python's ftplib, curl); QSslSocket gives none, so TLS is
// done here, through OpenSSL on memory buffers. A bare close after the data
// counts as an end too, as in the clear: lftp, for one, sends no
// close_notify, and the receiver's other checks of a transfer's end serve.
// A connection that breaks (a reset, an error, a failed handshake, TLS
// records that do not decrypt) never counts as an end.
class DataStream : public QObject
{
    Q_OBJECT

public:
    // `tls` null: in the clear. The socket becomes the stream's.
    DataStream(QTcpSocket* socket, SSL_CTX* tls, QObject* parent);
    ~DataStream() override;

    // The bytes that have arrived and are not yet read (none: empty).
    QByteArray take();
    // Sent once the connection is ready (after the handshake over TLS).
    void write(const QByteArray& bytes);
    // Everything written goes out, then the stream closes (TLS: close_notify
    // first); closed() follows.
    void finish();
    void abort();

    // Whether the camera's side has ended already (ended() was emitted), and how.
    bool has_ended() const { return _ended; }
    bool ended_clean() const { return _ended_clean; }

signals:
    void readable();
    // The camera ended its side: by closing (`clean`), or by breaking the
    // connection (`why` says how).
    void ended(bool clean, const QString& why);
    // After finish(): everything went out and the connection is closed.
    void closed();

private:
    void on_socket_readable();
    void on_socket_gone();
    void pump();
    void flush_tls();
    void tls_failed(const QString& why);
    void start_shutdown();

    QPointer<QTcpSocket> _socket;
    // Qt reads a reset as a close: this tells them apart when the socket goes.
    std::unique_ptr<ConnectionEnd> _end;
    SSL* _ssl = nullptr;
    bool _handshake_done = false;
    bool _peer_closed = false;
    bool _ended = false;
    bool _ended_clean = false;
    bool _finishing = false;
    QByteArray _plain;   // decrypted, not yet read
    QByteArray _pending; // written before the handshake ended
};

} // namespace kestrova::camera
