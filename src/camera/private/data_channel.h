#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QTcpServer;
class QTcpSocket;
typedef struct ssl_ctx_st SSL_CTX;

namespace kestrova::camera {

class DataStream;

// The data connection of one transfer: the camera connects to a port of ours
// (passive) or we connect to one of its (active). Only the camera's own
// address is ever connected with: a passive port refuses anyone else, and an
// active connection goes nowhere else, so no third party can slip a file in
// or have us knock on another machine. With TLS the connection is secured with
// the receiver as the TLS server, whichever side connected.
class DataChannel : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QHostAddress peer;      // the camera's address (its control connection's)
        SSL_CTX* tls = nullptr; // PROT P: the data connection goes through TLS
        int wait_ms = 30000;    // for the connection to stand, once asked for
    };

    // Listens on `local` at the first free port of [first, last]; null when
    // none is free (`error` says why).
    static DataChannel* listen(const QHostAddress& local, quint16 first, quint16 last, const Options& options,
                               QObject* parent, QString* error);
    // Connects to `port` of the camera once opened.
    static DataChannel* connect_to(quint16 port, const Options& options, QObject* parent);

    bool passive() const { return _listener != nullptr; }
    quint16 port() const { return _port; }

    // The transfer needs the connection now: an active channel connects; any
    // channel fails when none stands within the wait.
    void open();
    // The connection's stream, or null until there is one.
    DataStream* stream() const { return _stream; }

signals:
    void connected();
    void failed(const QString& why);
    // Someone other than the camera knocked on the passive port; refused.
    void stranger(const QHostAddress& address);

private:
    DataChannel(const Options& options, QObject* parent);
    void take(QTcpSocket* socket);
    void on_incoming(qintptr descriptor);

    Options _options;
    QTcpServer* _listener = nullptr;
    DataStream* _stream = nullptr;
    quint16 _port = 0;
    bool _opened = false;
    QTimer _wait;
};

} // namespace kestrova::camera
