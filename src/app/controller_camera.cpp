// The camera receiver: cameras send every photo to the program over FTP or
// FTPS; a photo that has arrived whole goes to delivery at once.

#include "app/app_controller.h"

#include "camera/camera_password.h"
#include "camera/camera_receiver.h"
#include "camera/camera_settings.h"
#include "store/config_keys.h"
#include "store/settings.h"
#include "ui/camera_panel.h"
#include "ui/main_window.h"
#include "ui/system_page.h"

#include <QDir>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <cstdio>

namespace kestrova {

void AppController::_start_camera_receiver()
{
    if (!_camera) {
        _camera = new CameraReceiver(this);
        auto* panel = new CameraPanel(_camera);
        // The password is made and read only once the receiver is wanted.
        panel->start_requested = [this] { _start_camera(); };
        _win->system_page()->add_camera_panel(panel);
        connect(_camera, &CameraReceiver::photo_received, this,
                [this](const QString& path) { _delivery->on_photo_received(path); });
        connect(_camera, &CameraReceiver::settings_changed, this, &AppController::_remember_camera_receiver);
        connect(_camera, &CameraReceiver::running_changed, this, &AppController::_remember_camera_receiver);
    }
    _camera->set_logger(_logger.get());
    CameraSettings settings = camera_settings_from_config(_cfg);
    settings.certificate_folder = session_dir(_run_session_id());
    // Photos arrive where the upload looks for them; without a chosen
    // folder, in a folder of the user's pictures.
    if (settings.folder.isEmpty()) {
        settings.folder = _win->txt_folder->text().trimmed();
        if (settings.folder.isEmpty())
            settings.folder = QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                                  .filePath(QStringLiteral("Kestrova Camera"));
    }
    {
        const QSignalBlocker quiet(_camera);
        _camera->set_settings(settings);
    }
    if (camera_enabled_in_config(_cfg))
        _start_camera();
}

void AppController::_start_camera()
{
    if (!_camera->settings().password.isEmpty()) {
        _camera->start();
        return;
    }
    // The password is read from the credential store (made the first time),
    // which may take a while: on the files' thread.
    _files->send(
        _signed_in, [session_id = _run_session_id()] { return camera_password(session_id); },
        [this](ServiceReply<QString> reply) {
            CameraSettings settings = _camera->settings();
            try {
                settings.password = reply.get();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "The camera receiver's password could not be read: %s\n", e.what());
                return;
            }
            _camera->set_settings(settings);
            _camera->start();
        });
}

void AppController::_remember_camera_receiver()
{
    _cfg[config_name(ConfigKey::CameraReceiver)] = camera_settings_to_config(_camera->settings(), _camera->running());
    try {
        save_config(_cfg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not keep the camera receiver's settings: %s\n", e.what());
    }
}

} // namespace kestrova
