#pragma once

#include "camera/camera_info.h"
#include "camera/camera_settings.h"
#include "camera/peer_address.h"
#include "camera/private/receiver_note.h"
#include "camera/private/tls_context.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QVector>

#include <memory>
#include <optional>

class QTcpServer;

namespace kestrova::camera {

class Session;

// The receiver's listening end and its sessions, all on the receiver's own
// thread: every member is called there, never from the window's thread.
class Server : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        CameraSettings settings;
        QString root;                         // the receiving folder, links followed
        std::optional<QSslConfiguration> tls; // the control connection's
        std::shared_ptr<TlsContext> data_tls; // the data connections'
        PeerPolicy allowed;
    };

    explicit Server(Setup setup);
    ~Server() override;

    struct Listening
    {
        bool ok = false;
        bool port_in_use = false;
        QString why;
        quint16 port = 0;
    };
    // Sweeps the part files a crash may have left, then listens.
    Listening listen();
    // Says goodbye to every camera, cuts every transfer, removes every part
    // file and closes every socket.
    void shutdown();

    // For the sessions.
    const CameraSettings& settings() const { return _setup.settings; }
    const QString& root() const { return _setup.root; }
    const std::optional<QSslConfiguration>& tls() const { return _setup.tls; }
    SSL_CTX* data_tls() const { return _setup.data_tls ? _setup.data_tls->get() : nullptr; }
    // A fresh hidden path for a part file.
    QString new_part_path();
    void note(const ReceiverNote& note) { emit noted(note); }
    void session_signed_in(Session* session);
    void session_ended(Session* session);
    void file_received(Session* session, const QString& path, qint64 bytes, bool new_file);
    void stranger_refused(const QHostAddress& address, const QString& where);

signals:
    void photo_received(const QString& path);
    void cameras_changed(const QVector<kestrova::CameraInfo>& cameras);
    void noted(const kestrova::camera::ReceiverNote& note);

private:
    void on_incoming(qintptr descriptor);
    void publish_cameras();
    QString incoming_folder() const;

    Setup _setup;
    QTcpServer* _listener = nullptr;
    QList<Session*> _sessions;
    // What each address sent since the start; shown while it is signed in.
    QHash<QString, CameraInfo> _sent;
    quint64 _parts_made = 0;
};

} // namespace kestrova::camera
