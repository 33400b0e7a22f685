/*
 * Reads and writes the camera receiver's settings as a config object under the CameraReceiver key.
 * Reading starts from CameraSettings' defaults and replaces a field only when its stored member
 * exists with the right type and, for ports, lies in range. The user and password are neither read
 * nor written here. The enabled flag is written alongside the settings and read on its own by
 * camera_enabled_in_config, which gives false when it is absent.
 */
#include "camera/camera_settings.h"

#include "store/config_keys.h"

namespace kestrova {

namespace {

const char ENABLED[] = "enabled";
const char FOLDER[] = "folder";
const char PORT[] = "port";
const char BIND_ADDRESS[] = "bind_address";
const char FTPS[] = "ftps";
const char PASSIVE_FIRST[] = "passive_first";
const char PASSIVE_LAST[] = "passive_last";

// A missing or non-string member keeps the fallback.
QString text_member(const Config& object, const char* name, const QString& fallback)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// A port is a whole number from 1 to 65535; anything else keeps the default.
quint16 port_member(const Config& object, const char* name, quint16 fallback)
{
    // Only JSON integers count: 2121.0 or "2121" keep the default, and so do 0 and 70000.
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return fallback;
    const long long value = it->get<long long>();
    return value >= 1 && value <= 65535 ? quint16(value) : fallback;
}

bool bool_member(const Config& object, const char* name, bool fallback)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

} // namespace

CameraSettings camera_settings_from_config(const Config& cfg)
{
    const Config stored = config_object(cfg, ConfigKey::CameraReceiver);
    CameraSettings settings;
    // Without a stored object, every field keeps its default.
    if (stored.is_null())
        return settings;
    settings.folder = text_member(stored, FOLDER, settings.folder);
    settings.port = port_member(stored, PORT, settings.port);
    settings.bind_address = text_member(stored, BIND_ADDRESS, settings.bind_address);
    settings.ftps = bool_member(stored, FTPS, settings.ftps);
    const quint16 first = port_member(stored, PASSIVE_FIRST, settings.passive_first);
    const quint16 last = port_member(stored, PASSIVE_LAST, settings.passive_last);
    // The range is taken only as an ordered pair. For example, first 50000 and last 49000 keep
    // both defaults. A bad member has already fallen back to its own default before this
    // comparison.
    if (first <= last) {
        settings.passive_first = first;
        settings.passive_last = last;
    }
    return settings;
}

Config camera_settings_to_config(const CameraSettings& settings, bool enabled)
{
    // Every field is written, including an empty bind address as an empty string.
    return Config{
        {ENABLED, enabled},
        {FOLDER, settings.folder.toStdString()},
        {PORT, settings.port},
        {BIND_ADDRESS, settings.bind_address.toStdString()},
        {FTPS, settings.ftps},
        {PASSIVE_FIRST, settings.passive_first},
        {PASSIVE_LAST, settings.passive_last},
    };
}

bool camera_enabled_in_config(const Config& cfg)
{
    // Anything but a stored boolean, including a missing object, counts as disabled.
    return bool_member(config_object(cfg, ConfigKey::CameraReceiver), ENABLED, false);
}

} // namespace kestrova
