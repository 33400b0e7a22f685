#pragma once

// The one place where a run configuration is made: the person's choices on the
// upload page, the signed-in session and the key table, and only the keys the
// run's transport reads.

#include "base/config.h"

#include <QString>

namespace kestrova {

// What the person chose for an upload.
struct UploadChoices
{
    QString folder;
    bool include_subfolders = false;
    QString photo_size; // digits, or "ORIGINAL"
    QString project_slug;
};

// Who sends, to which service, in which language.
struct RunAccess
{
    QString username;
    QString password;
    QString server_url;
    QString app_session_id;
    QString language;
};

// How a run's photos travel: the service's own upload, or FTP into a service
// on this machine (a development set-up: the service must be local).
enum class RunTransport { Service, Ftp };
RunTransport transport_for(const QString& server_url);

// The choices as a session configuration stores them, and back.
void store_choices(Config& session_cfg, const UploadChoices& choices);
UploadChoices stored_choices(const Config& session_cfg);

// A whole run configuration. The controller sums up a job itself (a job can
// take several runs) and photos that arrive while a backlog goes are sent
// ahead of it, so every run is made so.
Config make_run_config(const UploadChoices& choices, const RunAccess& access, RunTransport transport);

} // namespace kestrova
