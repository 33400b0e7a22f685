#pragma once

// Synchronous HTTP(S) client over libcurl. Every exchange carries its own
// time-out, which bounds the connection set-up and, separately, every wait for
// data; a transfer that keeps moving is never cut off. Certificates are always
// verified. Nothing is taken from the environment (no proxy variables, no CA
// overrides): what a request does depends only on its arguments. Redirects are
// not followed: a 3xx is the answer, so every answer comes from the host asked.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::http {

// "Could not connect": refused, reset before any response, name not resolved,
// TLS handshake or certificate verification failed, connection set-up timed out.
// "Other": no data within the time-out, a transfer broken after it started, ...
enum class FailureKind { CouldNotConnect, Other };

// A transport failure. what() is the failure's own description.
class HttpError : public std::runtime_error
{
public:
    HttpError(FailureKind kind, const std::string& description);
    FailureKind kind() const { return _kind; }

private:
    FailureKind _kind;
};

// Thrown by Response::json() when the body is not JSON (or nests deeper than we read).
class InvalidJson : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TlsOptions
{
    // A PEM file of extra certificate authorities trusted besides the system
    // trust store (tests hand their own CA here). Empty: system store only.
    QString extra_ca_file;
};

struct Response
{
    long status_code = 0;
    QByteArray body;
    QByteArray retry_after;  // the Retry-After header's value; empty when there is none
    QByteArray content_type; // the Content-Type header's value; empty when there is none

    QString text() const;                // body decoded as UTF-8
    nlohmann::ordered_json json() const; // throws InvalidJson
};

struct FilePart
{
    std::string field;
    QString path;         // streamed from disk while sending
    std::string filename; // UTF-8; a quote or backslash in it goes out escaped by a backslash
    std::string content_type;
};

// Bytes of the request body sent so far and the body's whole size. Called on
// the requesting thread while the body goes out, at most once per
// UPLOAD_PROGRESS_INTERVAL_MS and only when the count has moved.
using UploadProgress = std::function<void(std::int64_t sent, std::int64_t total)>;
constexpr int UPLOAD_PROGRESS_INTERVAL_MS = 100;

// An HTTP date in any of its three forms (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT",
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994"), in
// UTC; an invalid QDateTime when the text is none of them.
QDateTime parse_http_date(const QByteArray& text);

// Standalone requests: no cookies kept, a fresh connection.
Response post_json(const std::string& url, const nlohmann::ordered_json& body, const Headers& headers, int timeout_s,
                   const TlsOptions& tls = {});
Response post_multipart(const std::string& url, const std::vector<FilePart>& files, const Headers& headers,
                        int timeout_s, const TlsOptions& tls = {}, const UploadProgress& progress = {});

// Default headers, a cookie jar and one reused connection: consecutive calls on
// the same session share a connection where the server allows it, and a new
// connection to a host it spoke TLS with before resumes that TLS session. One
// thread at a time.
class Session
{
public:
    // Without cookies, requests carry only their own headers and the session is
    // there for its connection alone (the upload worker's).
    enum class Cookies { Kept, None };

    explicit Session(const TlsOptions& tls = {}, Cookies cookies = Cookies::Kept);
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Replaces a default header of the same name (names compare case-insensitively).
    void set_default_header(const std::string& name, const std::string& value);
    const Headers& default_headers() const;

    Response get(const std::string& url, int timeout_s);
    Response post_json(const std::string& url, const nlohmann::ordered_json& body, int timeout_s);
    Response post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                       int timeout_s);
    // As the standalone post_multipart, on this session's connection; `headers`
    // go after the default headers and replace those of the same name. libcurl
    // sends the request again on a fresh connection when the kept one turns out
    // to have been closed before any answer came, the file read again from its
    // start.
    Response post_multipart(const std::string& url, const std::vector<FilePart>& files, const Headers& headers,
                            int timeout_s, const UploadProgress& progress = {});

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace kestrova::http
