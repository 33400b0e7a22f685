#pragma once

// The photo upload request: one file per request, sent from the upload worker's
// thread as a standalone request (no session, no cookies).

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

// 200 and 201 are success; the body is not read then.
bool upload_succeeded(const http::Response& response);

// 408, 429 and 5xx: the service may well take the same file later.
bool upload_failure_is_transient(const http::Response& response);

// 429 and 503: the service asks the client to slow down.
bool service_asks_to_wait(const http::Response& response);

// The seconds the answer's Retry-After asks to wait (a number of seconds or an
// HTTP date, counted from `now`); nothing when there is none or it cannot be read.
std::optional<int> retry_after_seconds(const http::Response& response,
                                       const QDateTime& now = QDateTime::currentDateTimeUtc());

// What a refused upload records: the first 120 characters of the body text.
QString upload_failure_text(const http::Response& response);

} // namespace kestrova
