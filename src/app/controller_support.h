#pragma once

// Small helpers shared by the controller's source files.

#include "uploader/settings.h"

#include <QString>

namespace kestrova {

// The project slug of a settings map: "ftp_project_slug" with white space
// trimmed, then every "/" at both ends.
inline QString _project_slug_of(const Config& cfg)
{
    const auto it = cfg.find("ftp_project_slug");
    QString slug = it != cfg.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    slug = slug.trimmed();
    while (slug.startsWith(QLatin1Char('/')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('/')))
        slug.chop(1);
    return slug;
}

} // namespace kestrova
