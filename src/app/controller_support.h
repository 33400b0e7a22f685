#pragma once

// Small helpers shared by the controller's source files.

#include "uploader/settings.h"

#include <QString>
#include <QStringList>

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

// The session configuration's extension list; anything but a list of texts
// leaves it to the watcher's default list.
inline QStringList watch_extensions(const Config& cfg)
{
    QStringList extensions;
    const auto it = cfg.find("watch_extensions");
    if (it == cfg.end() || !it->is_array())
        return extensions;
    for (const auto& extension : *it) {
        if (extension.is_string())
            extensions << QString::fromStdString(extension.get<std::string>());
    }
    return extensions;
}

inline double debounce_seconds(const Config& cfg)
{
    const auto it = cfg.find("debounce_seconds");
    if (it != cfg.end() && it->is_number())
        return it->get<double>();
    if (it != cfg.end() && it->is_string()) {
        bool ok = false;
        const double seconds = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return seconds;
    }
    return 3.0;
}

} // namespace kestrova
