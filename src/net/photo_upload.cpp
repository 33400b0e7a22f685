/*
 * Sends one photo file to a project's upload endpoint and reads what comes back. upload_url_for
 * and upload_headers build the address and headers. Either upload_photo overload sends the file as
 * a single multipart part, standalone or on a kept Session. read_upload_answer then sorts the
 * response into Stored, NotTheService, Transient or Refused. service_asks_to_wait and
 * retry_after_seconds set the pause before the next file, and the text helpers shorten answer
 * bodies for log lines.
 */
#include "net/photo_upload.h"

#include "net/service_url.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace kestrova {

namespace {

// Counts characters the way the service's own texts do: a character outside the
// Basic Multilingual Plane is one, not two UTF-16 units.
QString first_characters(const QString& text, int count)
{
    // units counts the UTF-16 units taken so far. For "a😀b" with count 2, the loop takes 1 then 2
    // units, so left(3) gives "a😀".
    int units = 0;
    for (int chars = 0; chars < count && units < text.size(); ++chars) {
        // A high surrogate at the very end, or one not followed by a low surrogate, counts as one
        // character of one unit.
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

// A busy service that asks for no pause (0, or a time its clock already calls
// past) still gets a moment before the next file.
constexpr int LEAST_SERVICE_PAUSE_S = 1;

// How many characters of an unexpected body a log line shows.
constexpr int ANSWER_START_CHARS = 80;

// The service's success answer names each photo it stored with its size:
// {"success": true, "uploaded": [{"filename": "a.jpg", "size": 1234}]}.
bool holds_the_photo(const http::Response& response, const QString& sent_name, qint64 sent_bytes)
{
    nlohmann::ordered_json answer;
    try {
        answer = response.json();
    } catch (const http::InvalidJson&) {
        return false;
    }
    if (!answer.is_object())
        return false;
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>())
        return false;
    const auto uploaded = answer.find("uploaded");
    // With no "uploaded" list, a true "success" alone counts as stored.
    if (uploaded == answer.end())
        return true;
    if (!uploaded->is_array())
        return false;
    const std::string name = sent_name.toStdString();
    // The photo is stored only if some entry carries exactly the sent name, compared as UTF-8,
    // with an integer size equal to the bytes sent. A size of 1234.0 does not match 1234.
    return std::any_of(uploaded->cbegin(), uploaded->cend(), [&](const nlohmann::ordered_json& entry) {
        if (!entry.is_object())
            return false;
        const auto filename = entry.find("filename");
        const auto size = entry.find("size");
        return filename != entry.end() && filename->is_string() && filename->get<std::string>() == name &&
               size != entry.end() && size->is_number_integer() && size->get<std::int64_t>() == sent_bytes;
    });
}

} // namespace

QString project_slug_or_session(const QString& raw_slug, const QString& session_id)
{
    // A slug that trims to nothing falls back to the session id.
    const QString slug = trim_slug(raw_slug);
    return slug.isEmpty() ? session_id : slug;
}

QString upload_url_for(const QString& server_url, const QString& raw_slug, const QString& session_id)
{
    return api_url(server_url, project_path(project_slug_or_session(raw_slug, session_id)) + QLatin1String("/upload"));
}

http::Headers upload_headers(const QString& app_session_id)
{
    // This header is always sent; the session id header is added only when the id is non-empty.
    http::Headers headers{{"ngrok-skip-browser-warning", "1"}};
    if (!app_session_id.isEmpty())
        headers.emplace_back("x-app-session-id", app_session_id.toStdString());
    return headers;
}

namespace {

std::vector<http::FilePart> photo_parts(const QString& file_path, const QString& file_name)
{
    // There is exactly one part, under field "photos", and it is always labelled image/jpeg.
    return {{"photos", file_path, file_name.toStdString(), "image/jpeg"}};
}

} // namespace

http::Response upload_photo(const QString& upload_url, const http::Headers& headers, const QString& file_path,
                            const QString& file_name, int timeout_s, const http::TlsOptions& tls,
                            const http::UploadProgress& progress)
{
    return http::post_multipart(upload_url.toStdString(), photo_parts(file_path, file_name), headers, timeout_s, tls,
                                progress);
}

http::Response upload_photo(http::Session& session, const QString& upload_url, const http::Headers& headers,
                            const QString& file_path, const QString& file_name, int timeout_s,
                            const http::UploadProgress& progress)
{
    return session.post_multipart(upload_url.toStdString(), photo_parts(file_path, file_name), headers, timeout_s,
                                  progress);
}

UploadAnswer read_upload_answer(const http::Response& response, const QString& sent_name, qint64 sent_bytes)
{
    const long status = response.status_code;
    if (status == 200 || status == 201)
        return holds_the_photo(response, sent_name, sent_bytes) ? UploadAnswer::Stored : UploadAnswer::NotTheService;
    // Any other 2xx, and any 3xx (redirects are not followed), means something other than the
    // upload service answered.
    if (status >= 200 && status < 400)
        return UploadAnswer::NotTheService;
    // Any status left over, including the remaining 4xx and anything below 200, is Refused.
    if (status == 408 || status == 429 || status >= 500)
        return UploadAnswer::Transient;
    return UploadAnswer::Refused;
}

bool service_asks_to_wait(const http::Response& response)
{
    // Only 429 and 503 ask for a wait; other 5xx answers are Transient without one.
    return response.status_code == 429 || response.status_code == 503;
}

std::optional<int> retry_after_seconds(const http::Response& response, const QDateTime& now)
{
    const QByteArray value = response.retry_after.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    qint64 seconds = 0;
    // All digits means a delay in seconds; anything else is read as an HTTP date. A date 30 s
    // before now gives -30, which becomes 1 after the clamp.
    if (std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool fits = false;
        seconds = value.toLongLong(&fits);
        if (!fits)
            seconds = INT_MAX; // more digits than a number holds: as long as can be
    } else {
        const QDateTime when = http::parse_http_date(value);
        if (!when.isValid())
            return std::nullopt;
        seconds = now.secsTo(when);
    }
    // The result is clamped to 1 through INT_MAX, so "0" yields 1 and a huge delay still fits in
    // an int.
    return int(std::clamp<qint64>(seconds, LEAST_SERVICE_PAUSE_S, INT_MAX));
}

QString upload_failure_text(const http::Response& response)
{
    // This is cut at 120 characters, a different length from the log summary's.
    return first_characters(response.text(), 120);
}

QString upload_answer_summary(const http::Response& response)
{
    // A summary reads like "HTTP 502, text/html, <html>…".
    QString summary = QStringLiteral("HTTP ") + QString::number(response.status_code);
    if (!response.content_type.isEmpty())
        summary += QStringLiteral(", ") + QString::fromUtf8(response.content_type);
    // On one line, and without characters that would steer a terminal the log is shown in.
    QString start = response.text().simplified();
    // simplified() has already turned newlines and runs of whitespace into single spaces; any
    // other control character is replaced here.
    for (QChar& c : start) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    if (start.isEmpty())
        return summary;
    const QString shown = first_characters(start, ANSWER_START_CHARS);
    // The ellipsis is added only when characters were actually dropped.
    return summary + QStringLiteral(", ") + shown + (shown.size() < start.size() ? QStringLiteral("…") : QString());
}

} // namespace kestrova
