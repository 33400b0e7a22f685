#pragma once

// Where things live on the service. Every exchange that names a project (the
// duplicate check, the connection test, the photo upload) builds its address
// here, so two of them can never reach different places for one project.

#include <QString>

namespace kestrova {

// `server_url` without its trailing "/", then `path` (which begins with "/").
QString api_url(const QString& server_url, const QString& path);

// A project slug as typed or stored: white space trimmed at both ends, then
// every "/" at both ends.
QString trim_slug(const QString& raw);

// "/api/projects/{slug}", the slug going in as one percent-encoded path segment;
// "." and ".." are escaped as well, so that no URL normaliser can resolve them
// away and reach another path.
QString project_path(const QString& slug);

// "/projects/{slug}": the project's own page on the service's web site, the
// slug escaped as in project_path.
QString project_web_path(const QString& slug);

} // namespace kestrova
