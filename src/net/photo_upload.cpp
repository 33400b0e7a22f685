#include "net/photo_upload.h"

#include "net/service_url.h"

#include <algorithm>
#include <climits>

namespace kestrova {

namespace {

// Counts characters the way the service's own texts do: a character outside the
// Basic Multilingual Plane is one, not two UTF-16 units.
QString first_characters(const QString& text, int count)
{
    int units = 0;
    for (int chars = 0; chars < count && units < text.size(); ++chars) {
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

} // namespace

QString project_slug_or_session(const QString& raw_slug, const QString& session_id)
{
    const QString slug = trim_slug(raw_slug);
    return slug.isEmpty() ? session_id : slug;
}

QString upload_url_for(const QString& server_url, const QString& raw_slug, const QString& session_id)
{
    return api_url(server_url, project_path(project_slug_or_session(raw_slug, session_id)) + QLatin1String("/upload"));
}

http::Headers upload_headers(const QString& app_session_id)
{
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
    return response.status_code == 200 || response.status_code == 201;
}

bool upload_failure_is_transient(const http::Response& response)
{
    return response.status_code == 408 || response.status_code == 429 || response.status_code >= 500;
}

bool service_asks_to_wait(const http::Response& response)
{
    return response.status_code == 429 || response.status_code == 503;
}

std::optional<int> retry_after_seconds(const http::Response& response, const QDateTime& now)
{
    const QByteArray value = response.retry_after.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool is_number = false;
    const qlonglong seconds = value.toLongLong(&is_number);
    if (is_number)
        return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min<qlonglong>(seconds, INT_MAX)));
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return int(std::clamp<qint64>(now.secsTo(when), 0, INT_MAX));
}

QString upload_failure_text(const http::Response& response)
{
    return first_characters(response.text(), 120);
}

} // namespace kestrova
