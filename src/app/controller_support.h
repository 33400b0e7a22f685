#pragma once

// Small helpers shared by the controller's source files.

#include "base/config.h"
#include "delivery/session_photos.h"
#include "net/service_url.h"
#include "store/config_keys.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kestrova {

// The project slug of the upload page's settings or of a run configuration,
// trimmed (see trim_slug).
inline QString _project_slug_of(const Config& cfg)
{
    return trim_slug(config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run));
}

// The session configuration's extension list; an empty one leaves it to the
// watcher's default list.
inline QStringList watch_extensions(const Config& cfg)
{
    return config_text_list(cfg, ConfigKey::WatchExtensions, ConfigScope::Session);
}

// The quiet time after which a photo counts as written to the end.
inline double debounce_seconds(const Config& cfg)
{
    return config_number(cfg, ConfigKey::DebounceSeconds, ConfigScope::Session);
}

// The local time of day at which `when` comes, as the log shows times.
inline QString clock_text(SessionPhotos::Clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - SessionPhotos::Clock::now()).count();
    return QDateTime::currentDateTime().addMSecs(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace kestrova
