#pragma once

// Small helpers shared by the controller's source files.

#include "uploader/i18n.h"
#include "uploader/settings.h"

#include <QString>

namespace kestrova {

// The controller's few texts that the message catalogue lacks (failures it has
// no words for), in the current interface language.
inline QString _local_text(const QString& en, const QString& th)
{
    return LanguageManager::get_language() == QLatin1String("en") ? en : th;
}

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
