#pragma once

// Small helpers shared by the controller's source files.

#include "uploader/config.h"
#include "uploader/service_url.h"
#include "uploader/store/config_keys.h"

#include <QString>

namespace kestrova {

// The project slug of the upload page's settings or of a run configuration,
// trimmed (see trim_slug).
inline QString _project_slug_of(const Config& cfg)
{
    return trim_slug(config_text(cfg, ConfigKey::FtpProjectSlug, ConfigScope::Run));
}

} // namespace kestrova
