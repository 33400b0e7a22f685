#pragma once

// A camera receiver on loopback with folders of its own, and the real clients
// that play the cameras: the ftplib camera of camera_client.py, curl and lftp.

#include "camera/camera_receiver.h"
#include "text/logger.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kestrova::test {

// A real JPEG of noise (it does not compress much), the same for the same seed.
QByteArray noise_jpeg(int width, int height, quint32 seed);

struct ClientRun
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    // The "REPLY ..." lines of camera_client.py, without "REPLY ".
    QStringList replies() const;
    // The three-digit codes of those replies.
    QList<int> codes() const;
};

class CameraFixture
{
public:
    explicit CameraFixture(bool ftps = false);
    ~CameraFixture();

    QString base() const { return _dir.path(); }
    // The receiving folder (its links followed, as the receiver names it).
    QString root() const;
    QString session_folder() const { return _dir.path() + QStringLiteral("/session"); }

    CameraSettings settings;
    CameraReceiver receiver;
    AppLogger logger{QStringLiteral("camera-test")};

    // Starts with `settings`; the control port is the system's pick.
    bool start();

    // A file of the test's own, outside the receiving folder.
    QString write_source(const QString& name, const QByteArray& bytes);

    // camera_client.py with the receiver's address and sign-in (and TLS when
    // the receiver has FTPS) and `args` after them.
    ClientRun camera(const QStringList& args, const QStringList& options = {});
    // Starts it without waiting (for two cameras at once).
    std::unique_ptr<QProcess> start_camera(const QStringList& args);
    static ClientRun finish(QProcess& process);
    ClientRun curl(const QStringList& args);
    ClientRun lftp(const QString& commands);
    QString url(const QString& remote) const;

    // Every file below the receiving folder, hidden ones too, as relative paths, sorted.
    QStringList files() const;
    // Lets the receiver's words reach this thread, then waits until no camera is signed in:
    // by then every connection has ended and cleaned up after itself.
    bool all_cameras_gone();

private:
    QTemporaryDir _dir;
};

} // namespace kestrova::test
