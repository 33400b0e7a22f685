#include "store/config_keys.h"

#include "base/build_config.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace kestrova {

namespace {

using T = ConfigType;
using K = ConfigKey;

std::vector<ConfigKeyInfo> make_table()
{
    const Config none; // null
    return {
        // key, name, type, stored default, run default
        {K::SessionId, "session_id", T::Text, "default", none},
        {K::ServerUrl, "server_url", T::Text, SERVER_URL, SERVER_URL},
        {K::OutputFolder, "output_folder", T::Text, "", none},
        // Photos of the output folder's subfolders too, at any depth.
        {K::IncludeSubfolders, "include_subfolders", T::Bool, false, none},
        // The long edge photos are sent at: digits as text, or "ORIGINAL" (as they are).
        {K::PhotoSize, "photo_size", T::Text, "2000", "ORIGINAL"},
        {K::ApplyPresets, "apply_presets", T::Bool, false, none},
        {K::JpegLimitEnabled, "jpeg_limit_enabled", T::Bool, false, false},
        {K::JpegLimitKb, "jpeg_limit_kb", T::Integer, 1000, 1000},
        {K::WaitBetweenBatches, "wait_between_batches", T::Integer, 30, 30},
        {K::BatchSize, "batch_size", T::Integer, 5, 5},
        {K::DebounceSeconds, "debounce_seconds", T::Number, 3, none},
        {K::WatchExtensions, "watch_extensions", T::TextList, Config::array({".jpg", ".jpeg", ".png"}), none},
        {K::FtpEnabled, "ftp_enabled", T::Bool, false, false},
        // A run that prepares FTP needs the host given.
        {K::FtpHost, "ftp_host", T::Text, "", none},
        {K::FtpPort, "ftp_port", T::Integer, 21, 2121},
        {K::FtpRemoteBase, "ftp_remote_base", T::Text, "", ""},
        {K::FtpUsername, "ftp_username", T::Text, "", ""},
        {K::FtpPassive, "ftp_passive", T::Bool, true, true},
        {K::FtpTls, "ftp_tls", T::Bool, false, false},
        // Also the manifest's limit of attempts for a pending row.
        {K::FtpMaxRetries, "ftp_max_retries", T::Integer, 5, 3},
        {K::FtpConcurrency, "ftp_concurrency", T::Integer, 1, none},
        // Trimmed of white space and "/" by trim_slug; a run takes its session id when nothing is left.
        {K::FtpProjectSlug, "ftp_project_slug", T::Text, none, ""},
        // "th" or "en": what the window spoke; a run speaks it too.
        {K::Language, "language", T::Text, none, "th"},
        // The folder, project and user being watched, taken up at the next sign-in.
        {K::ResumeWatch, "resume_watch", T::Object, none, none},
        // The camera receiver's port, folder and choices, read by camera/camera_settings.cpp.
        {K::CameraReceiver, "camera_receiver", T::Object, none, none},
        // Absent: the run takes the password stored for its FTP user name.
        {K::FtpPassword, "ftp_password", T::Text, none, none},
        {K::AppSessionId, "app_session_id", T::Text, none, ""},
        // File path → the name it goes under, for the files that do not go under their own.
        {K::SendAs, "send_as", T::Object, none, none},
        // False leaves the run's summary line to the controller.
        {K::ReportSummary, "report_summary", T::Bool, none, true},
        // True sends the photo taken last first, files handed in while the run goes among them.
        {K::NewestFirst, "newest_first", T::Bool, none, false},
        // The language of the sign-in window at the next start: the last one chosen.
        {K::ProgramLanguage, "language", T::Text, none, none},
        // The address and user name of the last sign-in that was accepted.
        {K::ProgramServerUrl, "server_url", T::Text, none, none},
        {K::LastUsername, "last_username", T::Text, none, none},
        // The main window's place: "x", "y", "width", "height" (without the frame) and "maximized".
        {K::WindowPlacement, "window", T::Object, none, none},
        // "Keep me signed in": the next start signs in by itself as the kept user, whose password is
        // in the credential store (never here).
        {K::KeepSignedIn, "keep_signed_in", T::Bool, none, none},
        {K::KeptUsername, "kept_username", T::Text, none, none},
        // The program has said once that closing its window leaves it running in the tray.
        {K::TrayNoticeShown, "tray_notice_shown", T::Bool, none, none},
    };
}

// The value to read: the member, or the key's default for the scope (null
// when it has none). A run takes its default for a null member as well; a
// session keeps the null it stored.
} // namespace

const Config& config_value(const Config& cfg, ConfigKey key, ConfigScope scope)
{
    const ConfigKeyInfo& info = config_key(key);
    const auto it = cfg.find(info.name);
    if (scope == ConfigScope::Session)
        return it != cfg.end() ? *it : info.stored_default;
    return it != cfg.end() && !it->is_null() ? *it : info.run_default;
}

namespace {

[[noreturn]] void wrong_type(ConfigKey key, const char* what)
{
    throw std::invalid_argument(std::string("run configuration: \"") + config_name(key) + "\" is " + what);
}

std::optional<long long> as_whole(const Config& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.get<long long>();
    if (value.is_number_float())
        return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const long long whole = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return whole;
    }
    return std::nullopt;
}

std::optional<double> as_number(const Config& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

bool truth_of(const Config& value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    return !value.empty();
}

} // namespace

const std::vector<ConfigKeyInfo>& config_keys()
{
    static const std::vector<ConfigKeyInfo> table = [] {
        std::vector<ConfigKeyInfo> rows = make_table();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (static_cast<std::size_t>(rows[i].key) != i)
                throw std::logic_error(std::string("configuration key table out of order at ") + rows[i].name);
        }
        return rows;
    }();
    return table;
}

const ConfigKeyInfo& config_key(ConfigKey key)
{
    return config_keys().at(static_cast<std::size_t>(key));
}

bool config_has(const Config& cfg, ConfigKey key)
{
    const auto it = cfg.find(config_name(key));
    return it != cfg.end() && !it->is_null();
}

QString config_text(const Config& cfg, ConfigKey key, ConfigScope scope)
{
    const Config& value = config_value(cfg, key, scope);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    if (scope == ConfigScope::Run)
        wrong_type(key, "not text");
    return QString::fromStdString(value.dump());
}

QString config_required_text(const Config& cfg, ConfigKey key)
{
    if (!config_has(cfg, key))
        wrong_type(key, "missing");
    return config_text(cfg, key, ConfigScope::Run);
}

int config_int(const Config& cfg, ConfigKey key, ConfigScope scope)
{
    const Config& value = config_value(cfg, key, scope);
    if (const auto whole = as_whole(value))
        return int(*whole);
    if (scope == ConfigScope::Run)
        wrong_type(key, value.is_null() ? "missing" : "not an integer");
    return int(as_whole(config_key(key).stored_default).value_or(0));
}

double config_number(const Config& cfg, ConfigKey key, ConfigScope scope)
{
    const Config& value = config_value(cfg, key, scope);
    if (const auto number = as_number(value))
        return *number;
    if (scope == ConfigScope::Run)
        wrong_type(key, value.is_null() ? "missing" : "not a number");
    return as_number(config_key(key).stored_default).value_or(0);
}

bool config_bool(const Config& cfg, ConfigKey key, ConfigScope scope)
{
    return truth_of(config_value(cfg, key, scope));
}

QStringList config_text_list(const Config& cfg, ConfigKey key, ConfigScope scope)
{
    const Config* value = &config_value(cfg, key, scope);
    if (!value->is_array()) {
        if (scope == ConfigScope::Run && !value->is_null())
            wrong_type(key, "not a list");
        value = &config_key(key).stored_default;
    }
    QStringList texts;
    if (value->is_array()) {
        for (const auto& member : *value) {
            if (member.is_string())
                texts << QString::fromStdString(member.get<std::string>());
        }
    }
    return texts;
}

Config config_object(const Config& cfg, ConfigKey key)
{
    const auto it = cfg.find(config_name(key));
    return it != cfg.end() && it->is_object() ? *it : Config();
}

} // namespace kestrova
