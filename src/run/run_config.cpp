/*
 * Turns a user's upload choices and access details into configurations: it saves the choices into
 * a session configuration and reads them back, picks the transport from the server address, and
 * builds the run configuration a run reads. make_run_config writes every run key itself, and adds
 * the FTP keys only for the Ftp transport, pointing them at a local FTP server.
 */
#include "run/run_config.h"

#include "store/config_keys.h"

namespace kestrova {

namespace {

// The FTP server of a local service.
constexpr char LOCAL_FTP_HOST[] = "localhost";
constexpr int LOCAL_FTP_PORT = 2121;

// Writes under the key's configured name, replacing any value already there.
void set(Config& cfg, ConfigKey key, Config value)
{
    cfg[config_name(key)] = std::move(value);
}

} // namespace

RunTransport transport_for(const QString& server_url)
{
    return server_url.contains(QLatin1String("localhost")) ? RunTransport::Ftp : RunTransport::Service;
}

void store_choices(Config& session_cfg, const UploadChoices& choices)
{
    set(session_cfg, ConfigKey::OutputFolder, choices.folder.toStdString());
    set(session_cfg, ConfigKey::IncludeSubfolders, choices.include_subfolders);
    set(session_cfg, ConfigKey::PhotoSize, choices.photo_size.toStdString());
    set(session_cfg, ConfigKey::FtpProjectSlug, choices.project_slug.toStdString());
}

UploadChoices stored_choices(const Config& session_cfg)
{
    UploadChoices choices;
    choices.folder = config_text(session_cfg, ConfigKey::OutputFolder, ConfigScope::Session);
    const Config& subfolders = config_value(session_cfg, ConfigKey::IncludeSubfolders, ConfigScope::Session);
    // A stored value that is absent or not a boolean reads as false, so a stored string "true"
    // gives false.
    choices.include_subfolders = subfolders.is_boolean() && subfolders.get<bool>();
    choices.photo_size = config_text(session_cfg, ConfigKey::PhotoSize, ConfigScope::Session);
    choices.project_slug = config_text(session_cfg, ConfigKey::FtpProjectSlug, ConfigScope::Session);
    return choices;
}

Config make_run_config(const UploadChoices& choices, const RunAccess& access, RunTransport transport)
{
    // Starts from an empty object, so the run configuration holds only the keys set below.
    Config cfg = Config::object();
    set(cfg, ConfigKey::SessionId, config_key(ConfigKey::SessionId).stored_default);
    set(cfg, ConfigKey::ServerUrl, access.server_url.toStdString());
    set(cfg, ConfigKey::AppSessionId, access.app_session_id.toStdString());
    set(cfg, ConfigKey::OutputFolder, choices.folder.toStdString());
    set(cfg, ConfigKey::IncludeSubfolders, choices.include_subfolders);
    set(cfg, ConfigKey::PhotoSize, choices.photo_size.toStdString());
    set(cfg, ConfigKey::FtpProjectSlug, choices.project_slug.toStdString());
    // Photos go one after another: the service says when it needs a pause.
    set(cfg, ConfigKey::WaitBetweenBatches, 0);
    set(cfg, ConfigKey::BatchSize, config_key(ConfigKey::BatchSize).run_default);
    // The worker speaks the window's language; lines it has already written stay as they are.
    set(cfg, ConfigKey::Language, access.language.toStdString());
    set(cfg, ConfigKey::ReportSummary, false);
    set(cfg, ConfigKey::NewestFirst, true);
    // For the Service transport no FTP key is written at all, so FtpEnabled stays absent rather
    // than false.
    if (transport == RunTransport::Ftp) {
        set(cfg, ConfigKey::FtpEnabled, true);
        set(cfg, ConfigKey::FtpHost, LOCAL_FTP_HOST);
        set(cfg, ConfigKey::FtpPort, LOCAL_FTP_PORT);
        set(cfg, ConfigKey::FtpPassive, true);
        set(cfg, ConfigKey::FtpUsername, access.username.toStdString());
        set(cfg, ConfigKey::FtpPassword, access.password.toStdString());
    }
    return cfg;
}

} // namespace kestrova
