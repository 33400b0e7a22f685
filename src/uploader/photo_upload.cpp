/*
 * Builds the request that sends one photo to the service: the upload URL for a project, the
 * headers, and a multipart POST of the file. It then reads the reply as a success, a failure worth
 * retrying, or a short failure text.
 */
#include "uploader/photo_upload.h"

#include <QUrl>

namespace kestrova {

namespace {

QString strip_trailing_slashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// "//wedding/" gives "wedding"; a text of slashes only gives an empty one.
QString strip_slashes(const QString& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

QString path_segment(const QString& text)
{
    // "." and ".." are dot-segments that a URL normaliser would resolve away.
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        return QString(text).replace(QLatin1Char('.'), QLatin1String("%2E"));
    // Every character but letters, digits and "-._~" is percent-encoded, so a slug "a/b" stays one
    // segment as "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Counts characters the way the service's own texts do: a character outside the
// Basic Multilingual Plane is one, not two UTF-16 units.
QString first_characters(const QString& text, int count)
{
    int units = 0;
    for (int chars = 0; chars < count && units < text.size(); ++chars) {
        // A lone surrogate counts as one character. For "a", then a character outside the Basic
        // Multilingual Plane, then "b", a count of 2 keeps three units.
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

} // namespace

QString project_slug_or_session(const QString& raw_slug, const QString& session_id)
{
    // Whitespace goes first, then slashes: " /x/ " gives "x", and " / " falls back to the session
    // id.
    const QString slug = strip_slashes(raw_slug.trimmed());
    return slug.isEmpty() ? session_id : slug;
}

QString upload_url_for(const QString& server_url, const QString& raw_slug, const QString& session_id)
{
    return strip_trailing_slashes(server_url) + QLatin1String("/api/projects/") +
           path_segment(project_slug_or_session(raw_slug, session_id)) + QLatin1String("/upload");
}

http::Headers upload_headers(const QString& app_session_id)
{
    // The ngrok header is sent with every upload; the session header only when an id is given.
    http::Headers headers{{"ngrok-skip-browser-warning", "1"}};
    if (!app_session_id.isEmpty())
        headers.emplace_back("x-app-session-id", app_session_id.toStdString());
    return headers;
}

http::Response upload_photo(const QString& upload_url, const http::Headers& headers, const QString& file_path,
                            const QString& file_name, int timeout_s, const http::TlsOptions& tls,
                            const http::UploadProgress& progress)
{
    const std::vector<http::FilePart> parts{{"photos", file_path, file_name.toStdString(), "image/jpeg"}};
    return http::post_multipart(upload_url.toStdString(), parts, headers, timeout_s, tls, progress);
}

bool upload_succeeded(const http::Response& response)
{
    // Only 200 and 201 count; a 204 or a redirect is a failure.
    return response.status_code == 200 || response.status_code == 201;
}

bool upload_failure_is_transient(const http::Response& response)
{
    return response.status_code == 408 || response.status_code == 429 || response.status_code >= 500;
}

QString upload_failure_text(const http::Response& response)
{
    return first_characters(response.text(), 120);
}

} // namespace kestrova
