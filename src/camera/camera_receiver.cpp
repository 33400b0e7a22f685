/*
 * Runs the FTP server on a worker thread and speaks for it on the window's thread. start checks
 * the settings (password, folder, bind address, TLS support and certificate) and builds a
 * Server::Setup. It then moves a new Server onto a new QThread and calls listen there with a
 * blocking queued call, so the outcome is known before start returns. stop shuts the server down
 * the same way, ends the thread and lets the server be deleted as the thread finishes. Server
 * signals cross to this thread. Photos pass straight through, camera lists replace _cameras, and
 * notes go to the logger and, when they carry a problem key, to problem().
 */
#include "camera/camera_receiver.h"

#include "camera/camera_certificate.h"
#include "camera/private/ftp_server.h"
#include "camera/private/receiver_note.h"
#include "text/i18n.h"
#include "text/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>

#include <exception>
#include <memory>

namespace kestrova {

namespace {

// Strings stay strings. Every other variant goes through toLongLong, so a bool becomes 0 or 1, and
// a type without an integer conversion becomes 0.
LogFields log_fields(const QList<QPair<QString, QVariant>>& fields)
{
    LogFields out;
    for (const auto& field : fields) {
        if (field.second.type() == QVariant::String)
            out.emplace_back(field.first, LogValue(field.second.toString()));
        else
            out.emplace_back(field.first, LogValue(field.second.toLongLong()));
    }
    return out;
}

} // namespace

CameraReceiver::CameraReceiver(QObject* parent)
    : QObject(parent)
    , _policy(&is_private_peer)
{
    // Both types travel in signals from the server's thread, and queued connections need them
    // registered.
    qRegisterMetaType<camera::ReceiverNote>();
    qRegisterMetaType<QVector<CameraInfo>>();
}

CameraReceiver::~CameraReceiver()
{
    stop();
}

void CameraReceiver::set_settings(const CameraSettings& settings)
{
    const bool was_running = running();
    // Harmless when not running: stop returns at once without a server.
    stop();
    // A new folder may hold a different certificate, so the cached fingerprint is dropped and read
    // again on the next call.
    if (settings.certificate_folder != _settings.certificate_folder)
        _fingerprint.clear();
    _settings = settings;
    emit settings_changed();
    // Only a receiver that was running starts again. A failure here is reported through problem().
    if (was_running)
        start();
}

void CameraReceiver::say(const QString& key, const QStringList& values)
{
    emit problem(_tf(key, values));
}

QString CameraReceiver::fingerprint()
{
    // Cached after the first success. A failure leaves it empty, so the next call tries again and
    // reports the problem again.
    if (!_fingerprint.isEmpty())
        return _fingerprint;
    if (_settings.certificate_folder.isEmpty()) {
        say(QStringLiteral("camera_certificate_failed"), {QStringLiteral("no folder for it")});
        return QString();
    }
    try {
        _fingerprint = camera_certificate(_settings.certificate_folder).fingerprint;
    } catch (const std::exception& e) {
        say(QStringLiteral("camera_certificate_failed"), {QString::fromUtf8(e.what())});
    }
    return _fingerprint;
}

bool CameraReceiver::start()
{
    if (running())
        return true;
    if (_settings.password.isEmpty()) {
        say(QStringLiteral("camera_no_password"), {});
        return false;
    }
    if (_settings.folder.isEmpty()) {
        say(QStringLiteral("camera_no_folder"), {});
        return false;
    }
    // The result of mkpath is not checked. canonicalFilePath is empty for a folder that does not
    // exist, which the test below turns into a problem.
    QDir().mkpath(_settings.folder);
    const QString root = QFileInfo(_settings.folder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir() || !QFileInfo(root).isWritable()) {
        say(QStringLiteral("camera_folder_unusable"), {QDir::toNativeSeparators(_settings.folder)});
        return false;
    }
    // An empty bind address is accepted as it stands. A non-empty one must parse as an IP address.
    if (!_settings.bind_address.isEmpty() && QHostAddress(_settings.bind_address).isNull()) {
        say(QStringLiteral("camera_bad_address"), {_settings.bind_address});
        return false;
    }

    // The two empty members are filled below only for FTPS.
    camera::Server::Setup setup{_settings, root, std::nullopt, nullptr, _policy};
    if (_settings.ftps) {
        if (!QSslSocket::supportsSsl()) {
            say(QStringLiteral("camera_tls_unavailable"), {});
            return false;
        }
        CameraCertificate certificate;
        try {
            certificate = camera_certificate(_settings.certificate_folder);
        } catch (const std::exception& e) {
            say(QStringLiteral("camera_certificate_failed"), {QString::fromUtf8(e.what())});
            return false;
        }
        // Caches the fingerprint of the certificate actually served, so fingerprint() and the
        // check compare against it.
        _fingerprint = certificate.fingerprint;
        try {
            // Built from the same PEM pair. Its constructor may throw, and that is reported as a
            // certificate failure.
            setup.data_tls = std::make_shared<camera::TlsContext>(certificate.certificate_pem, certificate.key_pem);
        } catch (const std::exception& e) {
            say(QStringLiteral("camera_certificate_failed"), {QString::fromUtf8(e.what())});
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certificate.certificate_pem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(certificate.key_pem, QSsl::Rsa, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone); // cameras bring no certificate
        // Older TLS versions are refused on control connections.
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        setup.tls = tls;
    }

    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("camera receiver"));
    _server = new camera::Server(setup);
    _server->moveToThread(_thread);
    // The server is deleted on its own thread when the thread ends, which stop relies on.
    connect(_thread, &QThread::finished, _server, &QObject::deleteLater);
    connect(_server, &camera::Server::photo_received, this, &CameraReceiver::photo_received);
    connect(_server, &camera::Server::cameras_changed, this, &CameraReceiver::on_cameras);
    connect(_server, &camera::Server::noted, this, &CameraReceiver::on_note);
    _thread->start();

    camera::Server::Listening listening;
    camera::Server* server = _server;
    // Blocks until listen has run on the server's thread. The reference to the local result is
    // used only while this call waits.
    QMetaObject::invokeMethod(
        server, [server, &listening] { listening = server->listen(); }, Qt::BlockingQueuedConnection);
    if (!listening.ok) {
        // _port is still 0 here, so stop removes the server without logging a stop or emitting
        // running_changed(false).
        stop();
        const QString port = QString::number(_settings.port);
        if (listening.port_in_use)
            say(QStringLiteral("camera_port_busy"), {port});
        else
            say(QStringLiteral("camera_listen_failed"), {port, listening.why});
        return false;
    }
    // Port 0 in the settings lets the system choose, and the chosen port is kept here.
    _port = listening.port;
    if (_logger)
        _logger->info(QStringLiteral("camera_receiver_started"),
                      {{QStringLiteral("port"), int(_port)},
                       {QStringLiteral("folder"), QDir::toNativeSeparators(root)},
                       {QStringLiteral("ftps"), int(_settings.ftps)}});
    emit running_changed(true);
    return true;
}

void CameraReceiver::stop()
{
    if (!_server)
        return;
    camera::Server* server = _server;
    // shutdown runs on the server's thread and finishes before the thread is asked to quit.
    QMetaObject::invokeMethod(
        server, [server] { server->shutdown(); }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    delete _thread; // the server went with its thread's end
    _thread = nullptr;
    _server = nullptr;
    // Only a receiver that had got a port announces its stop. This keeps a failed start silent.
    const bool had_port = _port != 0;
    _port = 0;
    // Connected cameras are gone with the server, so the list is emptied and announced.
    if (!_cameras.isEmpty()) {
        _cameras.clear();
        emit cameras_changed();
    }
    if (!had_port)
        return;
    if (_logger)
        _logger->info(QStringLiteral("camera_receiver_stopped"));
    emit running_changed(false);
}

void CameraReceiver::on_cameras(const QVector<CameraInfo>& cameras)
{
    // A word from a receiver that has stopped since is old news.
    if (!running())
        return;
    // The server's list replaces the old one whole.
    _cameras = cameras;
    emit cameras_changed();
}

void CameraReceiver::on_note(const camera::ReceiverNote& note)
{
    if (_logger) {
        const LogFields fields = log_fields(note.fields);
        switch (note.level) {
        case camera::ReceiverNote::Level::Info:
            _logger->info(note.event, fields);
            break;
        case camera::ReceiverNote::Level::Warning:
            _logger->warn(note.event, fields);
            break;
        case camera::ReceiverNote::Level::Error:
            _logger->error(note.event, fields);
            break;
        }
    }
    // A problem key reaches the window whether or not a logger is set.
    if (!note.problem_key.isEmpty())
        say(note.problem_key, note.problem_values);
}

} // namespace kestrova
