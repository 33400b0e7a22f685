/*
 * Runs a local HTTP server, or HTTPS when a certificate and key are given, on 127.0.0.1. It
 * answers the app's login, account, project and photo-upload endpoints from a Store, and lets a
 * test inject faults into those answers. The pre-routing handler records every request first.
 * Routed handlers then apply the configured answer delay, take any queued fault for the path, and
 * otherwise run the real handler under Impl's one mutex. Uploads stream their multipart body
 * through UploadWriter into temporary files, which are renamed into the project folder only after
 * the whole body arrived. The public DevService methods share that mutex, and stop() wakes any
 * delayed or hanging request before it joins the server thread.
 */
#include "devservice.h"

#include "store.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace kestrova::devservice {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;
using json = nlohmann::ordered_json;

// Names must be passed in lower case, because record() stores every header name lowered. A missing
// header gives an empty string, which looks the same as a header sent with an empty value.
std::string RecordedRequest::header(const std::string& lower_name) const
{
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

// Cookie name that web_login sets and signed_in_user looks for.
const char SESSION_COOKIE[] = "kestrova_session";

// Casting to unsigned char keeps std::tolower defined for bytes above 127. Those bytes, like any
// non-ASCII text, pass through unchanged.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void send_json(Response& res, int status, const json& body)
{
    res.status = status;
    // Invalid UTF-8 from a client (a file name, say) must not stop the answer.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_html(Response& res, int status, const std::string& html)
{
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
}

// Title and text are inserted as raw HTML. Callers escape stored data with html_text first, and
// project_page relies on this to inject its own list markup.
std::string page(const std::string& title, const std::string& text)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body><h1>" +
           title + "</h1><p>" + text + "</p></body></html>\n";
}

// Escapes through QString, so <, >, & and the double quote become entities before text reaches
// page().
std::string html_text(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// Yields a value only for a body that parses as a JSON object. Malformed text, arrays and scalars
// all give nullopt, and the handlers answer that with 400, or 401 in app_heartbeat.
std::optional<json> parse_object(const std::string& body)
{
    try {
        json value = json::parse(body);
        if (value.is_object())
            return value;
    } catch (const json::exception&) {
    }
    return std::nullopt;
}

// A missing key or a non-string value gives an empty string, so {"username": 5} is treated like an
// empty user name.
std::string string_member(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The uploaded file name becomes a file in the project's folder: it must name
// exactly one entry of that folder.
bool valid_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// cpp-httplib hands over a quoted name of a part as it stands between the
// quotes; multipart parsers read "\x" inside a quoted string as "x" (RFC 7578,
// RFC 2045), so a name holding a quote arrives as the client meant it.
std::string unquoted(const std::string& text)
{
    // Each backslash is dropped and the character after it is kept, so a\"b becomes a"b and a\\b
    // becomes a\b. A lone backslash at the very end is kept as it is.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// The accepted socket that carries `req`, found by its two port numbers.
// cpp-httplib does not hand sockets to handlers, and the drop and hang faults
// need to act on the connection itself.
int connection_socket(const Request& req)
{
    // Walks every open descriptor of the process. Descriptors that are not IPv4 sockets, or that
    // have no peer (such as the listening socket), are skipped. If the listing fails, the loop
    // simply ends. Callers treat -1 as "not found" and then skip the socket action.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port)
            return fd;
    }
    return -1;
}

json account_json(const Account& a)
{
    // ai_remaining is 0 for unlimited accounts. Otherwise it is the limit minus the used count,
    // floored at zero: 1000 and 128 give 872, and 1000 and 1200 give 0.
    return {{"username", a.username},
            {"email", a.email},
            {"display_name", a.display_name},
            {"level", a.level},
            {"role", a.role},
            {"plan_name", a.plan_name},
            {"storage_limit_mb", a.storage_limit_mb},
            {"ai_used", a.ai_used},
            {"ai_remaining", a.ai_unlimited ? 0 : std::max(0, a.ai_limit - a.ai_used)},
            {"ai_limit", a.ai_limit},
            {"ai_unlimited", a.ai_unlimited}};
}

json project_json(const Project& p, size_t photo_count)
{
    return {{"id", p.id},
            {"name", p.name},
            {"slug", p.slug},
            {"description", p.description},
            {"is_public", p.is_public},
            {"line_require_project_scan", p.line_require_project_scan},
            {"photo_count", photo_count},
            {"created_at", p.created_at}};
}

// Writes the "photos" parts of one upload to temporary files and moves them
// into the project's folder only once the whole request has arrived intact.
class UploadWriter
{
public:
    // folder is where finished files end up; tmp is where mkstemp creates them. commit() moves
    // them with a rename, which fails, and so reports an error, if the two lie on different file
    // systems.
    UploadWriter(fs::path folder, fs::path tmp)
        : _folder(std::move(folder))
        , _tmp(std::move(tmp))
    {}
    // Files still pending here were never committed and are deleted. Entries already renamed by a
    // partly failed commit have an empty temp path, so std::remove on them fails without effect.
    ~UploadWriter()
    {
        close_current();
        for (const Pending& p : _pending)
            std::remove(p.temp.c_str());
    }

    // cpp-httplib calls this at the start of each part, so the previous part's file is closed
    // first. Every part is recorded whatever its name, but only "photos" parts with a valid name
    // get a temporary file. Returning false stops the reader.
    bool begin(const httplib::MultipartFormData& part)
    {
        close_current();
        const std::string filename = unquoted(part.filename);
        parts.push_back(RecordedPart{unquoted(part.name), filename, part.content_type, 0});
        if (parts.back().name != "photos")
            return true;
        if (!valid_file_name(filename)) {
            error = "Invalid file name";
            return true; // keep reading: the answer comes after the whole request
        }
        // mkstemp fills in the X's inside the buffer itself. The mutable copy therefore ends up
        // holding the real temporary path that _pending keeps.
        std::string pattern = (_tmp / "upload-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0 || !(_current = fdopen(fd, "wb"))) {
            error = "Cannot store the file";
            return false;
        }
        _pending.push_back(Pending{pattern, filename, 0});
        return true;
    }

    // Every byte counts toward the recorded part's size, even for parts that are not stored. Data
    // is written only while a photos file is open.
    bool write(const char* data, size_t size)
    {
        if (!parts.empty())
            parts.back().size += size;
        if (!_current)
            return true;
        _pending.back().size += size;
        if (std::fwrite(data, 1, size, _current) != size) {
            error = "Cannot store the file";
            return false;
        }
        return true;
    }

    // Moves every file into place (a file of the same name is replaced).
    bool commit()
    {
        if (!close_current() || !error.empty())
            return false;
        for (Pending& p : _pending) {
            std::error_code ec;
            fs::rename(p.temp, _folder / p.name, ec);
            if (ec) {
                error = "Cannot store the file";
                return false;
            }
            saved.push_back({{"filename", p.name}, {"size", p.size}});
            p.temp.clear();
        }
        _pending.clear();
        return true;
    }

    // parts lists every part seen, for the request record. saved holds the JSON entries of moved
    // files. error keeps the last message set, which upload() compares as text to pick its status.
    std::vector<RecordedPart> parts;
    json saved = json::array();
    std::string error;

private:
    // temp is the mkstemp path, name is the target file name in the folder, and size counts the
    // bytes written.
    struct Pending
    {
        std::string temp;
        std::string name;
        std::uint64_t size;
    };

    // Buffered data is flushed by fclose, so a write failure can first show up here. The failure
    // is recorded in error like any other.
    bool close_current()
    {
        if (!_current)
            return true;
        const bool ok = std::fclose(_current) == 0;
        _current = nullptr;
        if (!ok)
            error = "Cannot store the file";
        return ok;
    }

    fs::path _folder;
    fs::path _tmp;
    // Open only while a valid photos part is being read. It is null between parts and for every
    // other part.
    std::FILE* _current = nullptr;
    std::vector<Pending> _pending;
};

// Reads the whole body and throws it away, so the client gets the refusal or fault answer instead
// of a connection reset. Multipart bodies need the part-header callback as well.
void drain(const Request& req, const httplib::ContentReader& reader)
{
    const auto discard = [](const char*, size_t) { return true; };
    if (req.is_multipart_form_data())
        reader([](const httplib::MultipartFormData&) { return true; }, discard);
    else
        reader(discard);
}

// Draws a 640x427 gradient. The hue moves one degree every 8 columns, wrapping at 360; for example
// x=400 with hue 20 gives hue 70. The brightness rises from 110 at the top row to 229 at the
// bottom (426*120/427 = 119). Throws if the JPEG cannot be saved.
void write_seed_photo(const QString& path, int hue)
{
    QImage image(640, 427, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor::fromHsv((hue + x / 8) % 360, 120, 110 + y * 120 / image.height()));
    if (!image.save(path, "JPG", 85))
        throw std::runtime_error("cannot write the demo photo " + path.toStdString());
}

} // namespace

struct DevService::Impl
{
    Options options;
    mutable std::mutex mutex; // guards everything below, except server and thread
    // stop() notifies this so that wait_ms and hang return early.
    std::condition_variable wake;
    bool stopping = false;
    std::unique_ptr<Store> store;
    // Keyed by the exact request path. Each entry is a queue of (fault, remaining uses), and the
    // front entry is used until its count runs out.
    std::map<std::string, std::deque<std::pair<Fault, int>>> faults;
    // records and record_ids run in parallel, index for index. The ids let a handler thread find
    // its own record even after earlier records moved.
    std::vector<RecordedRequest> records;
    std::uint64_t next_record = 0;
    std::vector<std::uint64_t> record_ids;
    // Until this time, every routed request and upload is dropped. The default value lies in the
    // past, so no blackout is active.
    std::chrono::steady_clock::time_point blackout_until{};
    double random_drop_fraction = 0;
    std::mt19937 random_drops;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // 0 before the first start(). It keeps its last value after stop().
    int port = 0;

    // The record of the request that this server thread is handling.
    static thread_local std::uint64_t current_record;

    // Throws without a data folder. Demo data is seeded only into a new store, so restarting on an
    // existing folder keeps what was there.
    explicit Impl(Options o)
        : options(std::move(o))
    {
        if (options.data_dir.isEmpty())
            throw std::runtime_error("the stand-in service needs a data folder");
        store = std::make_unique<Store>(options.data_dir);
        if (store->is_new() && options.seed_demo)
            seed_demo();
    }

    void seed_demo();
    void install_routes();

    void record(const Request& req);
    RecordedRequest* current();
    std::optional<Fault> take_fault(const std::string& path);
    std::optional<Fault> random_upload_drop();
    bool answer_fault(const Fault& fault, const Request& req, Response& res);
    void wait_ms(int ms);
    void hang(const Request& req);

    std::optional<std::string> signed_in_user(const Request& req);
    const Account* require_account(const Request& req, Response& res);

    using Handler = void (Impl::*)(const Request&, Response&);
    httplib::Server::Handler route(Handler handler);

    void app_login(const Request& req, Response& res);
    void app_heartbeat(const Request& req, Response& res);
    void app_logout(const Request& req, Response& res);
    void web_login(const Request& req, Response& res);
    void stats(const Request& req, Response& res);
    void me(const Request& req, Response& res);
    void subscription(const Request& req, Response& res);
    void project_list(const Request& req, Response& res);
    void project_create(const Request& req, Response& res);
    void project_detail(const Request& req, Response& res);
    void google_drive_sync(const Request& req, Response& res);
    void project_page(const Request& req, Response& res);
    void upload(const Request& req, Response& res, const httplib::ContentReader& reader);
};

thread_local std::uint64_t DevService::Impl::current_record = 0;

// Creates a demo account whose subscription ends 180 days from now, then three projects. Only the
// first project gets the two generated photos, written straight into that project's folder.
void DevService::Impl::seed_demo()
{
    Account demo;
    demo.username = "demo";
    demo.email = "demo@kestrova.test";
    demo.display_name = "Demo Photographer";
    demo.role = "photographer";
    demo.plan_name = "Pro";
    demo.subscription_end = QDateTime::currentDateTimeUtc().addDays(180).toString(Qt::ISODate).toStdString();
    demo.level = 2;
    demo.storage_limit_mb = 10240;
    demo.ai_used = 128;
    demo.ai_limit = 1000;
    store->add_account(demo, "demo");

    const Project& wedding = store->add_project("demo", "Wedding Day 2024", "", "Ceremony and reception", 1);
    const QDir folder(store->project_dir(wedding));
    write_seed_photo(folder.filePath(QStringLiteral("IMG_0001.jpg")), 20);
    write_seed_photo(folder.filePath(QStringLiteral("IMG_0002.jpg")), 200);
    store->add_project("demo", "Corporate Event", "");
    store->add_project("demo", "งานรับปริญญา 2567", "");
}

// Builds the record without holding the lock, then assigns the id and appends it under the mutex.
// The id is kept in the thread_local so that later steps on this server thread, such as route()
// and upload(), can find and extend the same record.
void DevService::Impl::record(const Request& req)
{
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.headers)
        r.headers.emplace(lower(name), value);
    r.remote_port = req.remote_port;
    r.at = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    current_record = ++next_record;
    records.push_back(std::move(r));
    record_ids.push_back(current_record);
}

// The caller must hold the mutex. The search runs from the newest record backward and returns
// nullptr once clear_requests has removed the record.
RecordedRequest* DevService::Impl::current()
{
    for (size_t i = record_ids.size(); i-- > 0;)
        if (record_ids[i] == current_record)
            return &records[i];
    return nullptr;
}

// An active blackout wins over queued faults and does not use them up. A count of 2 serves two
// requests before being popped. A count of 0 or less is still used once, because --0 gives -1 and
// that triggers the pop.
std::optional<Fault> DevService::Impl::take_fault(const std::string& path)
{
    std::lock_guard lock(mutex);
    if (std::chrono::steady_clock::now() < blackout_until) {
        Fault cut;
        cut.drop = true;
        return cut;
    }
    const auto it = faults.find(path);
    if (it == faults.end() || it->second.empty())
        return std::nullopt;
    auto& [fault, remaining] = it->second.front();
    const Fault taken = fault;
    if (--remaining <= 0)
        it->second.pop_front();
    return taken;
}

// The predicate makes the wait end at once if stop() has already set stopping, including a stop
// that came before the wait began.
void DevService::Impl::wait_ms(int ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

// Holds the connection until stop() or until the client closes its end. The socket is polled
// without blocking every 50 ms, and the mutex is released during each wait. If the socket cannot
// be found, only stop() ends the hang.
void DevService::Impl::hang(const Request& req)
{
    const int fd = connection_socket(req);
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (fd >= 0) {
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                break; // the client gave up
        }
        wake.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    // Whatever cpp-httplib writes after this goes nowhere: the client never gets an answer.
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

// The delay comes first and combines with any other effect. After it, the first of drop, hang,
// not_json and status wins. Returns false when the fault holds none of these, such as a delay-only
// fault, so the normal handler still runs. The 500 set after a drop or hang is written to a socket
// that is already shut.
bool DevService::Impl::answer_fault(const Fault& fault, const Request& req, Response& res)
{
    if (fault.delay_ms > 0)
        wait_ms(fault.delay_ms);
    if (fault.drop) {
        const int fd = connection_socket(req);
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
        res.status = 500;
        return true;
    }
    if (fault.hang) {
        hang(req);
        res.status = 500;
        return true;
    }
    if (fault.not_json) {
        send_html(res, 200, page("Welcome", "This is a web page, not the API."));
        return true;
    }
    if (fault.status != 0) {
        res.status = fault.status;
        // A negative value sends no header; 0 sends "Retry-After: 0".
        if (fault.retry_after_s >= 0)
            res.set_header("Retry-After", std::to_string(fault.retry_after_s));
        // An explicit content type wins. Otherwise a body that parses as JSON is labelled as JSON
        // and anything else as HTML; an empty body fails to parse and so counts as HTML.
        const bool is_json = json::accept(fault.body);
        const std::string type = !fault.content_type.empty() ? fault.content_type
                                 : is_json                   ? "application/json"
                                                             : "text/html; charset=utf-8";
        res.set_content(fault.body, type);
        return true;
    }
    return false;
}

// The caller must hold the mutex, since this reads the store. A known app-session header wins. If
// the header is unknown, the cookies are checked. The Cookie header is split on ';' and leading
// spaces are trimmed, so "a=1; kestrova_session=XYZ" tries the token XYZ. Every cookie with this
// name is tried until one matches a web session.
std::optional<std::string> DevService::Impl::signed_in_user(const Request& req)
{
    const std::string app_id = req.get_header_value("x-app-session-id");
    if (!app_id.empty()) {
        if (auto user = store->app_session_user(app_id))
            return user;
    }
    const std::string cookies = req.get_header_value("Cookie");
    const std::string prefix = std::string(SESSION_COOKIE) + "=";
    size_t pos = 0;
    while (pos < cookies.size()) {
        const size_t end = std::min(cookies.find(';', pos), cookies.size());
        std::string item = cookies.substr(pos, end - pos);
        item.erase(0, item.find_first_not_of(' '));
        if (item.rfind(prefix, 0) == 0) {
            if (auto user = store->web_session_user(item.substr(prefix.size())))
                return user;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// Writes the 401 answer itself, so callers only need to return on null.
const Account* DevService::Impl::require_account(const Request& req, Response& res)
{
    const auto user = signed_in_user(req);
    const Account* account = user ? store->find_account(*user) : nullptr;
    if (!account)
        send_json(res, 401, {{"error", "Authentication required"}});
    return account;
}

// Order matters. The body is copied into the record first, and the answer delay and any fault are
// applied without the lock, so one slow or hanging request does not block the others. The real
// handler then runs under the mutex, which serialises it with other handlers and with the public
// methods.
httplib::Server::Handler DevService::Impl::route(Handler handler)
{
    return [this, handler](const Request& req, Response& res) {
        {
            std::lock_guard lock(mutex);
            if (RecordedRequest* r = current())
                r->body = req.body;
        }
        wait_ms(options.answer_delay_ms);
        if (const auto fault = take_fault(req.path); fault && answer_fault(*fault, req, res))
            return;
        std::lock_guard lock(mutex);
        (this->*handler)(req, res);
    };
}

void DevService::Impl::install_routes()
{
    httplib::Server& s = *server;
    // Lets one connection carry up to 1000 requests before the server closes it.
    s.set_keep_alive_max_count(1000);
    // As web servers do on kept-alive connections: an answer written in two
    // parts would otherwise wait for the delayed acknowledgement of the first.
    s.set_tcp_nodelay(true);
    s.set_keep_alive_timeout(2); // also bounds how long stop() waits for idle connections
    // Runs before routing, so unknown paths and uploads are recorded too. Unhandled lets routing
    // continue.
    s.set_pre_routing_handler([this](const Request& req, Response&) {
        record(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only a 404 with an empty body, such as an unmatched path, becomes JSON. A handler's own 404
    // body is left as it is.
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
        if (res.status == 404 && res.body.empty()) {
            send_json(res, 404, {{"error", "Not found"}});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    // The error text is the exception's what(), or "Internal error" for anything not derived from
    // std::exception.
    s.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "Internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        send_json(res, 500, {{"error", what}});
    });

    s.Post("/api/app-login", route(&Impl::app_login));
    s.Post("/api/app-heartbeat", route(&Impl::app_heartbeat));
    s.Post("/api/app-logout", route(&Impl::app_logout));
    s.Post("/login", route(&Impl::web_login));
    s.Get("/api/stats", route(&Impl::stats));
    s.Get("/api/me", route(&Impl::me));
    s.Get("/api/subscriptions/me", route(&Impl::subscription));
    s.Get("/api/projects", route(&Impl::project_list));
    s.Post("/api/projects", route(&Impl::project_create));
    s.Get(R"(/api/projects/([^/]+))", route(&Impl::project_detail));
    // Uploads skip route() because they read the body themselves through the ContentReader. They
    // do their own fault handling, locking and answer delay.
    s.Post(
        R"(/api/projects/([^/]+)/upload)",
        [this](const Request& req, Response& res, const httplib::ContentReader& reader) { upload(req, res, reader); });
    s.Get("/google-drive-sync", route(&Impl::google_drive_sync));
    s.Get(R"(/projects/([^/]+))", route(&Impl::project_page));
}

// The returned sessionId is what clients later send in the x-app-session-id header or in heartbeat
// and logout bodies.
void DevService::Impl::app_login(const Request& req, Response& res)
{
    const auto body = parse_object(req.body);
    if (!body)
        return send_json(res, 400, {{"error", "The request body must be a JSON object"}});
    const Account* account = store->check_password(string_member(*body, "username"), string_member(*body, "password"));
    if (!account)
        return send_json(res, 401, {{"error", "Invalid username or password"}});
    send_json(res, 200,
              {{"sessionId", store->open_app_session(account->username)},
               {"level", account->level},
               {"username", account->username},
               {"display_name", account->display_name}});
}

// A known session saves the store and gets ok. An unknown session or an unreadable body gets 401.
void DevService::Impl::app_heartbeat(const Request& req, Response& res)
{
    const auto body = parse_object(req.body);
    if (!body || !store->app_session_user(string_member(*body, "sessionId")))
        return send_json(res, 401, {{"error", "Unknown or expired session"}});
    store->save();
    send_json(res, 200, {{"ok", true}});
}

// Always answers 200. ended tells whether a session was actually closed, and it is false for a
// malformed body.
void DevService::Impl::app_logout(const Request& req, Response& res)
{
    const auto body = parse_object(req.body);
    const bool ended = body && store->end_app_session(string_member(*body, "sessionId"));
    send_json(res, 200, {{"ok", true}, {"ended", ended}});
}

// Reads username and password as request parameters. On success the response carries a session
// cookie that signed_in_user accepts.
void DevService::Impl::web_login(const Request& req, Response& res)
{
    const Account* account = store->check_password(req.get_param_value("username"), req.get_param_value("password"));
    if (!account)
        return send_html(res, 401, page("Sign in", "Invalid username or password."));
    res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + store->open_web_session(account->username) +
                                     "; Path=/; HttpOnly; SameSite=Lax");
    send_html(res, 200, page("Signed in", "You are signed in."));
}

// Sums photo sizes over all the user's projects in 64 bits, so large totals do not wrap.
void DevService::Impl::stats(const Request& req, Response& res)
{
    const Account* account = require_account(req, res);
    if (!account)
        return;
    const auto projects = store->projects_of(account->username);
    std::uint64_t bytes = 0;
    size_t photos = 0;
    for (const Project& p : projects) {
        for (const Photo& photo : store->photos(p)) {
            bytes += photo.size;
            ++photos;
        }
    }
    send_json(res, 200, {{"projectCount", projects.size()}, {"photoCount", photos}, {"totalBytes", bytes}});
}

void DevService::Impl::me(const Request& req, Response& res)
{
    if (const Account* account = require_account(req, res))
        send_json(res, 200, account_json(*account));
}

void DevService::Impl::subscription(const Request& req, Response& res)
{
    const Account* account = require_account(req, res);
    if (!account)
        return;
    send_json(res, 200,
              {{"subscription",
                {{"plan_name", account->plan_name}, {"status", "active"}, {"end_at", account->subscription_end}}}});
}

void DevService::Impl::project_list(const Request& req, Response& res)
{
    const Account* account = require_account(req, res);
    if (!account)
        return;
    json list = json::array();
    for (const Project& p : store->projects_of(account->username))
        list.push_back(project_json(p, store->photos(p).size()));
    send_json(res, 200, list);
}

// The name is trimmed through QString, so a name made only of whitespace is refused. A flag counts
// as true only for true or a nonzero number: {"is_public": 2} stores 1, while "yes" or null store
// 0. A new project is answered with 201 and a photo count of 0.
void DevService::Impl::project_create(const Request& req, Response& res)
{
    const Account* account = require_account(req, res);
    if (!account)
        return;
    const auto body = parse_object(req.body);
    if (!body)
        return send_json(res, 400, {{"error", "The request body must be a JSON object"}});
    const std::string name = QString::fromStdString(string_member(*body, "name")).trimmed().toStdString();
    if (name.empty())
        return send_json(res, 400, {{"error", "Project name is required"}});
    const auto flag = [&](const char* key) {
        const auto it = body->find(key);
        if (it == body->end())
            return false;
        return it->is_boolean() ? it->get<bool>() : it->is_number() && it->get<double>() != 0;
    };
    const Project& p = store->add_project(account->username, name, "", string_member(*body, "description"),
                                          flag("is_public") ? 1 : 0, flag("line_require_project_scan"));
    send_json(res, 201, project_json(p, 0));
}

// A project owned by someone else gets the same 404 as a missing one.
void DevService::Impl::project_detail(const Request& req, Response& res)
{
    const Account* account = require_account(req, res);
    if (!account)
        return;
    const Project* p = store->find_project(req.matches[1]);
    if (!p || p->owner != account->username)
        return send_json(res, 404, {{"error", "Project not found"}});
    const auto photos = store->photos(*p);
    json detail = project_json(*p, photos.size());
    detail["photos"] = json::array();
    for (const Photo& photo : photos)
        detail["photos"].push_back(
            {{"filename", photo.filename}, {"size", photo.size}, {"uploaded_at", photo.uploaded_at}});
    send_json(res, 200, detail);
}

// A static page served without any sign-in.
void DevService::Impl::google_drive_sync(const Request&, Response& res)
{
    send_html(res, 200,
              page("Google Drive sync",
                   "Connect a Google Drive folder to a Kestrova project here. (Local stand-in service: nothing "
                   "is synchronised.)"));
}

// The project's page as a browser shows it. The stand-in has no web sign-in,
// so the page shows no more than the photos' names.
void DevService::Impl::project_page(const Request& req, Response& res)
{
    const Project* p = store->find_project(req.matches[1]);
    if (!p)
        return send_html(res, 404, page("Project not found", "No project has this address."));
    const auto photos = store->photos(*p);
    // The fragment closes the paragraph that page() opened and reopens one at the end, so page's
    // own closing tag still pairs up. Two photos give "2
    // photos</p><ul><li>…</li><li>…</li></ul><p>".
    std::string list = std::to_string(photos.size()) + " photos</p><ul>";
    for (const Photo& photo : photos)
        list += "<li>" + html_text(photo.filename) + "</li>";
    send_html(res, 200, page(html_text(p->name), list + "</ul><p>"));
}

// Each upload without a queued fault uses one draw from the seeded generator, so a seed repeats
// the same sequence. With fraction 0.2, a draw of 0.05 drops before storing, 0.15 drops after
// storing, and 0.5 passes.
std::optional<Fault> DevService::Impl::random_upload_drop()
{
    std::lock_guard lock(mutex);
    if (random_drop_fraction <= 0)
        return std::nullopt;
    const double draw = std::uniform_real_distribution<double>(0, 1)(random_drops);
    if (draw >= random_drop_fraction)
        return std::nullopt;
    Fault cut;
    (draw < random_drop_fraction / 2 ? cut.drop : cut.drop_after_store) = true;
    return cut;
}

void DevService::Impl::upload(const Request& req, Response& res, const httplib::ContentReader& reader)
{
    std::optional<Fault> fault = take_fault(req.path);
    if (!fault)
        fault = random_upload_drop();
    // These faults replace the answer entirely. Delay, rate-limit, cut and drop_after_store faults
    // still let the body be stored.
    const bool fault_answers = fault && (fault->status != 0 || fault->not_json || fault->drop || fault->hang);

    // Decide where the files go before the body arrives; a refused upload is read
    // and thrown away so the client sees the answer and not a reset.
    int refusal = 0;
    std::string reason;
    fs::path folder;
    fs::path tmp;
    {
        // Checks run in this order: sign-in (401), then project ownership (404), then content type
        // (400).
        std::lock_guard lock(mutex);
        const auto user = signed_in_user(req);
        const Project* p = store->find_project(req.matches[1]);
        if (!user) {
            refusal = 401;
            reason = "Authentication required";
        } else if (!p || p->owner != *user) {
            refusal = 404;
            reason = "Project not found";
        } else if (!req.is_multipart_form_data()) {
            refusal = 400;
            reason = "Expected multipart form data";
        } else {
            // encodeName gives the file-system encoding of the Qt paths.
            folder = QFile::encodeName(store->project_dir(*p)).toStdString();
            tmp = QFile::encodeName(store->tmp_dir()).toStdString();
        }
    }
    // A replacing fault wins over any refusal. Its delay runs only after the body has been
    // drained.
    if (fault_answers || refusal != 0) {
        drain(req, reader);
        if (!fault_answers || !answer_fault(*fault, req, res))
            send_json(res, refusal, {{"error", reason}});
        return;
    }

    UploadWriter writer(folder, tmp);
    // A slow link: the body is taken in no faster than the fault allows.
    const std::int64_t rate = fault ? fault->receive_bytes_per_s : 0;
    const std::int64_t cut_after = fault ? fault->cut_after_bytes : 0;
    const auto started = std::chrono::steady_clock::now();
    std::int64_t taken = 0;
    // Bytes are counted before each chunk is written, so the chunk that crosses the limit is still
    // stored and the next chunk stops the reader. At 1000 bytes/s, after 4096 bytes the thread
    // sleeps until 4096 ms past the start.
    const bool received =
        reader([&](const httplib::MultipartFormData& part) { return writer.begin(part); },
               [&](const char* data, size_t size) {
                   if (cut_after > 0 && taken >= cut_after)
                       return false;
                   taken += std::int64_t(size);
                   if (rate > 0)
                       std::this_thread::sleep_until(started + std::chrono::milliseconds(taken * 1000 / rate));
                   return writer.write(data, size);
               });
    // This also fires when the body ended exactly at the limit: a cut of 1000 on a 1000-byte body
    // still resets. Nothing is committed, and the writer's destructor deletes the temporary files.
    if (cut_after > 0 && taken >= cut_after) {
        // A reset when cpp-httplib closes the socket: a plain close may leave
        // the client probing a full receive window it never hears about again.
        if (const int fd = connection_socket(req); fd >= 0) {
            // Linger on with a zero timeout makes the close send a reset instead of a normal
            // shutdown.
            const linger abort_on_close{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
            shutdown(fd, SHUT_RDWR);
        }
        res.status = 500;
        return;
    }
    const bool stored = received && writer.commit();
    {
        std::lock_guard lock(mutex);
        if (RecordedRequest* r = current()) {
            r->parts = writer.parts;
            // stored is true only when at least one file was moved into the folder.
            r->stored = stored && !writer.saved.empty();
        }
    }
    // Upload's delays run here, after the files are on disk, so a delayed or dropped answer can
    // still follow a successful store.
    wait_ms(options.answer_delay_ms + (fault ? fault->delay_ms : 0));
    // The files stay and the record shows them stored, but the client only sees the connection
    // drop.
    if (fault && fault->drop_after_store) {
        const int fd = connection_socket(req);
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
        res.status = 500;
        return;
    }
    if (!received)
        return send_json(res, 400, {{"error", "The upload was incomplete"}});
    // Only an invalid file name is the client's fault and gets 400; other storage failures get
    // 500.
    if (!stored)
        return send_json(res, writer.error == "Invalid file name" ? 400 : 500, {{"error", writer.error}});
    if (writer.saved.empty())
        return send_json(res, 400, {{"error", "No \"photos\" part in the request"}});
    send_json(res, 200, {{"success", true}, {"uploaded", writer.saved}});
}

DevService::DevService(Options options)
    : _impl(std::make_unique<Impl>(std::move(options)))
{}

DevService::~DevService()
{
    stop();
}

// Does nothing while a server exists. It listens only on the loopback address, on the configured
// port or, when that is 0 or less, on any free one. Clearing stopping lets the service start again
// after stop(). The thread captures the Impl by reference, which holds because stop(), also called
// from the destructor, joins it first.
void DevService::start()
{
    Impl& d = *_impl;
    if (d.server)
        return;
    // A client that vanishes mid-answer must not end the process (TLS writes raise SIGPIPE).
    std::signal(SIGPIPE, SIG_IGN);
    // TLS needs both files; if either is missing, the server runs plain HTTP.
    const bool tls = !d.options.cert_file.isEmpty() && !d.options.key_file.isEmpty();
    if (tls)
        d.server = std::make_unique<httplib::SSLServer>(QFile::encodeName(d.options.cert_file).constData(),
                                                        QFile::encodeName(d.options.key_file).constData());
    else
        d.server = std::make_unique<httplib::Server>();
    if (!d.server->is_valid()) {
        d.server.reset();
        throw std::runtime_error("cannot load the TLS certificate or key");
    }
    d.install_routes();
    if (d.options.port > 0) {
        d.port = d.server->bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1;
    } else {
        d.port = d.server->bind_to_any_port("127.0.0.1");
    }
    if (d.port <= 0) {
        d.server.reset();
        throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(d.options.port));
    }
    {
        std::lock_guard lock(d.mutex);
        d.stopping = false;
    }
    d.thread = std::thread([&d] { d.server->listen_after_bind(); });
    // stop() is only heard once the accept loop runs.
    while (!d.server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set under the lock before notifying, so every waiter's predicate or loop sees it.
// Once the thread is joined, the server is reset so that a second stop() does nothing and start()
// can run again.
void DevService::stop()
{
    Impl& d = *_impl;
    if (!d.server)
        return;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
    }
    d.wake.notify_all();
    d.server->stop();
    if (d.thread.joinable())
        d.thread.join();
    d.server.reset();
}

int DevService::port() const
{
    return _impl->port;
}

// Uses the same TLS rule as start(), so the scheme matches the server that was built.
std::string DevService::base_url() const
{
    const bool tls = !_impl->options.cert_file.isEmpty() && !_impl->options.key_file.isEmpty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_impl->port);
}

// Queued behind any earlier faults for the same exact path.
void DevService::add_fault(const std::string& path, const Fault& fault, int count)
{
    std::lock_guard lock(_impl->mutex);
    _impl->faults[path].emplace_back(fault, count);
}

// Also ends any blackout and random dropping. Requests already delayed or hanging are not woken.
void DevService::clear_faults()
{
    std::lock_guard lock(_impl->mutex);
    _impl->faults.clear();
    _impl->blackout_until = {};
    _impl->random_drop_fraction = 0;
}

// Replaces any earlier blackout. A value of zero or less puts the end in the past, so nothing is
// dropped.
void DevService::blackout(int ms)
{
    std::lock_guard lock(_impl->mutex);
    _impl->blackout_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// A fraction of 1 or more drops every upload that has no queued fault. Reseeding restarts the draw
// sequence.
void DevService::drop_uploads_at_random(double fraction, unsigned seed)
{
    std::lock_guard lock(_impl->mutex);
    _impl->random_drop_fraction = fraction;
    _impl->random_drops.seed(seed);
}

// Returns a copy taken under the lock, so callers can read it while requests continue.
std::vector<RecordedRequest> DevService::requests() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->records;
}

// Requests still in flight no longer find their record, so their body and parts are not saved.
// next_record is not reset, so ids stay unique.
void DevService::clear_requests()
{
    std::lock_guard lock(_impl->mutex);
    _impl->records.clear();
    _impl->record_ids.clear();
}

// Gives the user a derived email address and a subscription ending 30 days from now. The remaining
// Account fields keep their defaults.
void DevService::add_user(const std::string& username, const std::string& password, int level)
{
    Account account;
    account.username = username;
    account.email = username + "@kestrova.test";
    account.display_name = username;
    account.level = level;
    account.subscription_end = QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate).toStdString();
    std::lock_guard lock(_impl->mutex);
    _impl->store->add_account(account, password);
}

// Throws for an unknown user instead of creating an orphan project.
void DevService::add_project(const std::string& username, const std::string& name, const std::string& slug)
{
    std::lock_guard lock(_impl->mutex);
    if (!_impl->store->find_account(username))
        throw std::runtime_error("no user " + username);
    _impl->store->add_project(username, name, slug);
}

// Returns an empty QString when no project has this slug.
QString DevService::project_dir(const std::string& slug) const
{
    std::lock_guard lock(_impl->mutex);
    const Project* p = _impl->store->find_project(slug);
    return p ? _impl->store->project_dir(*p) : QString();
}

bool DevService::app_session_valid(const std::string& session_id)
{
    std::lock_guard lock(_impl->mutex);
    return _impl->store->app_session_user(session_id).has_value();
}

} // namespace kestrova::devservice
