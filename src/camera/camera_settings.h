#pragma once

#include "base/config.h"

#include <QString>
#include <QtGlobal>

namespace kestrova {

// What keeps one camera, or a stranger on the network, from wearing the
// receiver down. Every wait is in seconds.
struct CameraLimits
{
    int max_connections = 16;   // control connections at once, all cameras together
    int max_per_address = 4;    // control connections at once from one address
    int idle_seconds = 300;     // a control connection with no command for this long is closed
    int data_idle_seconds = 60; // a transfer with no byte for this long is cut
    int max_line_bytes = 1024;  // a command line longer than this ends the connection
    qint64 max_file_bytes = qint64(4) << 30;
    int max_failed_logins = 3; // wrong passwords on one connection before it is closed
    int failed_login_delay_ms = 1000;
};

// How the camera receiver listens and where it puts what it receives.
struct CameraSettings
{
    // Where received files go; cameras cannot reach outside it.
    QString folder;
    // 2121 is the local stand-in service's own FTP port.
    quint16 port = 2221;
    // One of this machine's addresses, or empty for all of them.
    QString bind_address;
    QString user = QStringLiteral("kestrova");
    QString password;
    // Explicit FTPS: a camera must secure the control connection before it
    // signs in and the data connections before it sends.
    bool ftps = false;
    // Few and fixed, so a firewall rule can name them.
    quint16 passive_first = 2222;
    quint16 passive_last = 2231;
    // Where the FTPS certificate and its key are made once and kept (the session folder).
    QString certificate_folder;
    CameraLimits limits;
};

// The session configuration's "camera_receiver" object, as settings: members
// that are absent or unreadable keep the defaults above. The password, the
// certificate folder and the limits are never in the configuration.
CameraSettings camera_settings_from_config(const Config& cfg);
// The object to store under "camera_receiver" for `settings`, with `enabled`
// (whether the receiver was on, to turn it on again at the next start).
Config camera_settings_to_config(const CameraSettings& settings, bool enabled);
// Whether the stored object says the receiver was on.
bool camera_enabled_in_config(const Config& cfg);

} // namespace kestrova
