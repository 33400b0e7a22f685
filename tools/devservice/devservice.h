#pragma once

// A local stand-in for the Kestrova web service: every endpoint the client uses,
// with accounts, app and web sessions, projects and uploaded photos kept in a data
// folder. Runs in-process for tests (with scripted faults and a record of requests)
// and as the program kestrova-devservice for the demo. Listens on 127.0.0.1 only.

#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::devservice {

struct Options
{
    QString data_dir;            // state + uploaded files persist here
    int port = 0;                // 0: any free port on 127.0.0.1
    QString cert_file, key_file; // both set: HTTPS
    bool seed_demo = true;       // user "demo"/"demo" with projects, one holding photos (first start only)
    int answer_delay_ms = 0;     // every answer waits this long first, as on a slow venue network
};

// What the next requests to one path get instead of their normal answer. The
// request is always received in full first.
struct Fault
{
    int status = 0;                       // non-zero: answer with this status and `body`
    std::string body;                     // sent as JSON when it parses as JSON, else as HTML
    std::string content_type{};           // with `status`: sent as the body's type instead
    bool not_json = false;                // answer 200 with an HTML body
    int delay_ms = 0;                     // wait before answering (alone: then answer normally)
    std::int64_t receive_bytes_per_s = 0; // uploads: take the body in at about this rate
    bool drop = false;                    // close the connection without answering
    bool hang = false;                    // never answer; the connection is let go when the client gives up or at stop
    // Uploads only: store the photo, then close the connection without
    // answering, so the client cannot know that it arrived.
    bool drop_after_store = false;
    // Uploads only: close the connection once this many bytes of the body have
    // come in (0: never), as a link cut while the photo goes.
    std::int64_t cut_after_bytes = 0;
    // With `status`: sent as the Retry-After header (seconds) when not negative.
    int retry_after_s = -1;
};

struct RecordedPart
{
    std::string name, filename, content_type;
    std::uint64_t size = 0;
};

struct RecordedRequest
{
    std::string method, path;                        // path as decoded by the server
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;                                // empty for uploads (see parts)
    int remote_port = 0;                             // same port: same connection
    std::vector<RecordedPart> parts;                 // multipart uploads
    bool stored = false;                             // an upload whose photos were stored
    std::chrono::steady_clock::time_point at;        // when it came in

    bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
    std::string header(const std::string& lower_name) const;
};

class DevService
{
public:
    explicit DevService(Options options);
    ~DevService(); // stops
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    void start(); // listens on a background thread; returns once listening; throws when it cannot
    void stop();
    int port() const;
    std::string base_url() const; // "http://127.0.0.1:PORT" or "https://..."

    // The next `count` requests whose path is `path` get `fault`. Faults added for
    // the same path queue up behind each other.
    void add_fault(const std::string& path, const Fault& fault, int count = 1);
    void clear_faults(); // also ends a blackout and random drops

    // For `ms` from now every request is cut off without an answer, as when
    // the network or the service is down.
    void blackout(int ms);
    // From now on each upload is cut off at random with probability `fraction`:
    // half of those before the photo is stored, half after (drop_after_store).
    // Repeatable for one `seed`. A fraction of 0 ends it.
    void drop_uploads_at_random(double fraction, unsigned seed);

    std::vector<RecordedRequest> requests() const; // every request seen, in order
    void clear_requests();

    void add_user(const std::string& username, const std::string& password, int level = 1);
    void add_project(const std::string& username, const std::string& name, const std::string& slug);
    QString project_dir(const std::string& slug) const; // empty for an unknown slug
    bool app_session_valid(const std::string& session_id);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace kestrova::devservice
