#pragma once

// The photo upload request: one file per request, sent from the upload worker's
// thread with headers of its own (no cookies), on a connection of its own or on
// the one a session keeps alive between photos.

#include "net/http.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrova {

// "{server_url without trailing /}/api/projects/{slug}/upload". The slug is the raw
// slug trimmed of white space, then of "/" at both ends; the session id takes its
// place when nothing is left. It goes into the path as one percent-encoded segment
// (plain slugs are unchanged), so no slug can change which path is requested.
QString upload_url_for(const QString& server_url, const QString& raw_slug, const QString& session_id);

// The project's slug as a run uses it: the raw slug trimmed of white space, then
// of "/" at both ends; the session id when nothing is left.
QString project_slug_or_session(const QString& raw_slug, const QString& session_id);

// "ngrok-skip-browser-warning", and "x-app-session-id" when the run has one.
http::Headers upload_headers(const QString& app_session_id);

// One multipart part "photos", file name `file_name` (raw UTF-8), type "image/jpeg"
// whatever the file holds, content streamed from `file_path`. Returns the response
// whatever its status; throws http::HttpError on a transport failure. `progress`
// hears how much of the request body has gone (throttled, see http::UploadProgress).
http::Response upload_photo(const QString& upload_url, const http::Headers& headers, const QString& file_path,
                            const QString& file_name, int timeout_s = 60, const http::TlsOptions& tls = {},
                            const http::UploadProgress& progress = {});
// The same on `session`'s kept-alive connection (a session without cookies: the
// request carries `headers` alone); TLS as the session was made.
http::Response upload_photo(http::Session& session, const QString& upload_url, const http::Headers& headers,
                            const QString& file_path, const QString& file_name, int timeout_s = 60,
                            const http::UploadProgress& progress = {});

// What an upload's answer says of the photo.
enum class UploadAnswer {
    // The service's own answer, naming the photo as it was sent: it holds it.
    Stored,
    // Something else answered: a venue network's sign-in page, a proxy's error
    // page, a redirect, a 2xx without the service's word. The photo may well
    // not have arrived and is still to be sent.
    NotTheService,
    // 408, 429 and 5xx: the service may well take the same file later.
    Transient,
    // Any other status: the service refused the file as it is.
    Refused,
};

// Stored only on 200 or 201 whose body is a JSON object with "success": true
// and, when it holds "uploaded", that is a list with an entry whose "filename"
// is `sent_name` and whose "size" is `sent_bytes`. Any other 2xx, and any 3xx,
// is NotTheService.
UploadAnswer read_upload_answer(const http::Response& response, const QString& sent_name, qint64 sent_bytes);

// 429 and 503: the service asks the client to slow down.
bool service_asks_to_wait(const http::Response& response);

// The seconds the answer's Retry-After asks to wait: delta-seconds or an HTTP
// date in any of its three forms, counted from `now`. At least 1: an answer that
// asks for no wait, or names a time gone by, still gets the least pause. Nothing
// when there is none or it cannot be read.
std::optional<int> retry_after_seconds(const http::Response& response,
                                       const QDateTime& now = QDateTime::currentDateTimeUtc());

// What a refused upload records: the first 120 characters of the body text.
QString upload_failure_text(const http::Response& response);

// What came back, for a log line: the status, the content type when there is
// one, and the start of the body on one line ("HTTP 200, text/html, <html>…").
QString upload_answer_summary(const http::Response& response);

} // namespace kestrova
