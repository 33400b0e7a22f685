#pragma once

// The one table of configuration keys. Each key of the session configuration
// (config.json), of the run configuration that the controller hands to an
// upload worker and of the program's own settings (app_config.json) appears
// here once, with its type, the default that a new
// session stores and the default that a run takes when its configuration lacks
// the key (the two differ for some keys). Whatever reads a configuration reads
// it through the readers below, so no default is written twice.

#include "base/config.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova {

enum class ConfigKey {
    // The stored defaults, in the order in which a new config.json holds them.
    SessionId,
    ServerUrl,
    OutputFolder,
    IncludeSubfolders,
    PhotoSize,
    ApplyPresets,
    JpegLimitEnabled,
    JpegLimitKb,
    WaitBetweenBatches,
    BatchSize,
    DebounceSeconds,
    WatchExtensions,
    FtpEnabled,
    FtpHost,
    FtpPort,
    FtpRemoteBase,
    FtpUsername,
    FtpPassive,
    FtpTls,
    FtpMaxRetries,
    FtpConcurrency,
    // Stored once chosen, never by default.
    FtpProjectSlug,
    Language,
    ResumeWatch,
    CameraReceiver,
    // Only ever in a run configuration.
    FtpPassword,
    AppSessionId,
    SendAs,
    ReportSummary,
    NewestFirst,
    // The program's own settings (app_config.json), read in the session scope;
    // none has a default.
    ProgramLanguage,
    ProgramServerUrl,
    LastUsername,
    WindowPlacement,
    KeepSignedIn,
    KeptUsername,
    TrayNoticeShown,
};

enum class ConfigType { Text, Integer, Number, Bool, TextList, Object };

struct ConfigKeyInfo
{
    ConfigKey key;
    const char* name;
    ConfigType type;
    // What a new session stores; null for a key that is not among the defaults.
    Config stored_default;
    // What a run takes when its configuration lacks the key (or holds null);
    // null when a run needs the key given, or never reads it.
    Config run_default;
};

// Every key, in the order of ConfigKey.
const std::vector<ConfigKeyInfo>& config_keys();
const ConfigKeyInfo& config_key(ConfigKey key);
inline const char* config_name(ConfigKey key)
{
    return config_key(key).name;
}
// A key of app_config.json rather than of a session's or a run's configuration
// (a name is unique within its file).
inline bool program_setting(ConfigKey key)
{
    return key >= ConfigKey::ProgramLanguage;
}

// Which configuration is read, and so how an absent key and a value of the
// wrong type are taken.
//  - Session: a session configuration, a file a person may have edited. An
//    absent key reads as its stored default; a value that cannot be read as
//    the key's type reads as the stored default too (text: null reads as
//    nothing, any other value as its JSON form).
//  - Run: a run configuration, which the program builds. An absent or null key
//    reads as its run default; a value of the wrong type is the caller's fault
//    and throws std::invalid_argument naming the key.
enum class ConfigScope { Session, Run };

// Present and not null.
bool config_has(const Config& cfg, ConfigKey key);
// The value as it stands, or the key's default for the scope (null when it has
// none), for a key whose reading is its user's own.
const Config& config_value(const Config& cfg, ConfigKey key, ConfigScope scope);
QString config_text(const Config& cfg, ConfigKey key, ConfigScope scope);
// Run scope only: a key the run cannot do without; throws std::invalid_argument
// when it is absent or null.
QString config_required_text(const Config& cfg, ConfigKey key);
// Whole numbers: integers, a number with its fraction dropped, digits in a text,
// a boolean as 0 or 1.
int config_int(const Config& cfg, ConfigKey key, ConfigScope scope);
// Numbers, or a number written as text.
double config_number(const Config& cfg, ConfigKey key, ConfigScope scope);
// Any value: false, 0, an empty text, list or object are false.
bool config_bool(const Config& cfg, ConfigKey key, ConfigScope scope);
// The texts of a list (other members are passed over).
QStringList config_text_list(const Config& cfg, ConfigKey key, ConfigScope scope);
// An object, or null when there is none.
Config config_object(const Config& cfg, ConfigKey key);

} // namespace kestrova
