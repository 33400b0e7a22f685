#pragma once

#include "camera/camera_info.h"
#include "camera/camera_settings.h"
#include "camera/peer_address.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class QThread;

namespace kestrova {

class AppLogger;

namespace camera {
class Server;
struct ReceiverNote;
} // namespace camera

// An FTP and FTPS server built into the program, for cameras (and their
// wireless transmitters) that send every photo the moment it is taken. It runs
// on a thread of its own, so a burst of large photos never stalls the window;
// this object lives on the window's thread and speaks for it there: its calls
// and its signals belong to that thread.
//
// A received file is written under a hidden name and takes its own name only
// when its transfer ended whole, so photo_received names a finished file, at
// once: no quiet time is needed. Only cameras on the local network (see
// peer_address.h) that give the user name and password get in; nobody gets a
// file out, deletes or renames one.
//
// Off until started.
class CameraReceiver : public QObject
{
    Q_OBJECT

public:
    explicit CameraReceiver(QObject* parent = nullptr);
    ~CameraReceiver() override;

    const CameraSettings& settings() const { return _settings; }
    // Takes effect at once: a running receiver starts again with them.
    void set_settings(const CameraSettings& settings);
    // Which peers may connect; is_private_peer unless a test says otherwise.
    void set_peer_policy(PeerPolicy policy) { _policy = std::move(policy); }
    // Where events go (not owned; may be null). Passwords never reach it.
    void set_logger(AppLogger* logger) { _logger = logger; }

    // Listens with the settings; false, with problem() said, when it cannot.
    bool start();
    void stop();
    bool running() const { return _server != nullptr; }
    // The port listened on (the one asked for, or the system's pick for 0).
    quint16 port() const { return _port; }

    // The FTPS certificate's fingerprint, making the certificate the first
    // time; empty (and problem() said) when it cannot be made.
    QString fingerprint();

    // The cameras signed in now.
    QVector<CameraInfo> cameras() const { return _cameras; }

signals:
    // A file has arrived whole and has its own name: `path` is where it is.
    void photo_received(const QString& path);
    void cameras_changed();
    // Something the photographer should know, in words of the current language.
    void problem(const QString& text);
    void running_changed(bool running);
    void settings_changed();

private:
    void on_note(const camera::ReceiverNote& note);
    void on_cameras(const QVector<CameraInfo>& cameras);
    void say(const QString& key, const QStringList& values);
    QString certificate_folder() const;

    CameraSettings _settings;
    PeerPolicy _policy;
    AppLogger* _logger = nullptr;
    QThread* _thread = nullptr;
    camera::Server* _server = nullptr;
    quint16 _port = 0;
    QString _fingerprint;
    QVector<CameraInfo> _cameras;
};

} // namespace kestrova
