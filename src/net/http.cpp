#include "net/http.h"

#include "base/build_config.h"
#include "base/json_text.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace kestrova::http {

HttpError::HttpError(FailureKind kind, const std::string& description)
    : std::runtime_error(description)
    , _kind(kind)
{}

QString Response::text() const
{
    return QString::fromUtf8(body);
}

nlohmann::ordered_json Response::json() const
{
    try {
        return parse_json(std::string_view(body.constData(), std::size_t(body.size())));
    } catch (const JsonParseError& e) {
        throw InvalidJson(e.what());
    }
}

QDateTime parse_http_date(const QByteArray& text)
{
    // libcurl reads all three forms (a two-digit year as one of 1971 to 2070);
    // -1 is its word for "not a date".
    const time_t seconds = curl_getdate(text.constData(), nullptr);
    if (seconds == -1)
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

namespace {

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // libcurl opens the file named by SSLKEYLOGFILE when it initialises and
        // writes every TLS session's secrets to it. Nothing in the environment may
        // steer this client, so the variable is out of sight for that moment.
        const bool keylog_set = qEnvironmentVariableIsSet("SSLKEYLOGFILE");
        const QByteArray keylog = qgetenv("SSLKEYLOGFILE");
        if (keylog_set)
            qunsetenv("SSLKEYLOGFILE");
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (keylog_set)
            qputenv("SSLKEYLOGFILE", keylog);
        if (rc != CURLE_OK)
            throw HttpError(FailureKind::Other, "libcurl could not be initialised");
        // With CURLOPT_NOSIGNAL (needed off the main thread) libcurl leaves SIGPIPE
        // alone, and a server closing a TLS connection mid-write would end the
        // process. A handler the program installed itself is kept.
        struct sigaction current = {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

struct EasyDeleter
{
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter
{
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter
{
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter
{
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

template <typename T> void setopt(CURL* h, CURLoption option, T value)
{
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw HttpError(FailureKind::Other, curl_easy_strerror(rc));
}

bool same_name(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

void append_line(SlistPtr& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        throw HttpError(FailureKind::Other, "out of memory building request headers");
    list.release();
    list.reset(grown);
}

// CR or LF would end a header line early and let the rest of the text add
// headers of its own choosing; NUL would cut it short unseen. Every header
// line and every part header of a request is checked here before it is sent.
void check_header_text(const std::string& text, const char* what)
{
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw HttpError(FailureKind::Other, std::string(what) + " holds a line break or NUL character: not sent");
}

void append_header(SlistPtr& list, const std::string& name, const std::string& value)
{
    check_header_text(name, "A header name");
    check_header_text(value, ("The value of the header \"" + name + "\"").c_str());
    // "Name:" would tell curl to drop the header; "Name;" sends it with an empty value.
    append_line(list, value.empty() ? name + ";" : name + ": " + value);
}

// What one request sends. Exactly one of body/files is used for a POST.
struct Request
{
    enum class Method { Get, Post };
    Method method = Method::Get;
    std::string url;
    Headers headers;
    int timeout_s = 0;
    std::string body;
    std::string content_type;
    const std::vector<FilePart>* files = nullptr;
    const UploadProgress* progress = nullptr;
    bool fresh_connection = false; // not one the session keeps
};

// The files of a request, read here rather than by curl_mime_filedata so that
// sending them again can be refused. libcurl sends a request again, from the
// start of its body, when a kept-alive connection closes before any answer:
// right while the service cannot hold the whole photo (a connection the
// service closed as it sat idle, cut partway). Once every file has been read
// to its end the service may well have stored it and lost only its answer;
// sent again, it would be stored twice behind the caller's back. The request
// then fails as it would have on a connection of its own, and the caller
// decides (the upload worker asks the project what it holds first).
struct Body
{
    struct Part
    {
        Body* body = nullptr;
        QFile file;
        qint64 size = 0;
        bool read_to_end = false;
    };
    std::vector<std::unique_ptr<Part>> parts;
    bool replay_refused = false;

    bool whole() const
    {
        return !parts.empty() &&
               std::all_of(parts.cbegin(), parts.cend(), [](const auto& p) { return p->read_to_end; });
    }
};

size_t read_part(char* buffer, size_t size, size_t count, void* arg)
{
    auto* part = static_cast<Body::Part*>(arg);
    // Never past the size the request announced, should the file grow meanwhile.
    const qint64 wanted = std::min<qint64>(qint64(size * count), part->size - part->file.pos());
    const qint64 n = wanted > 0 ? part->file.read(buffer, wanted) : 0;
    if (n < 0 || (n == 0 && part->file.pos() < part->size))
        return CURL_READFUNC_ABORT; // unreadable, or shorter than announced
    part->read_to_end = part->file.pos() >= part->size;
    return size_t(n);
}

int seek_part(void* arg, curl_off_t offset, int origin)
{
    auto* part = static_cast<Body::Part*>(arg);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    if (part->body->whole()) {
        part->body->replay_refused = true;
        return CURL_SEEKFUNC_FAIL;
    }
    if (!part->file.seek(qint64(offset)))
        return CURL_SEEKFUNC_FAIL;
    part->read_to_end = qint64(offset) >= part->size;
    return CURL_SEEKFUNC_OK;
}

// A kept-alive connection died before any answer, and not all of the request
// had gone: the same request may go again on a connection of its own.
class DeadKeptConnection : public HttpError
{
public:
    using HttpError::HttpError;
};

// Inactivity watch, fed by libcurl's transfer-info callback. The clock only runs
// once the connection is ready (connection set-up has its own limit) and restarts
// whenever a byte moves in either direction.
struct Watch
{
    std::chrono::steady_clock::duration limit;
    bool connected = false;
    bool timed_out = false;
    curl_off_t last_down = -1;
    curl_off_t last_up = -1;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // Upload progress for the caller, throttled.
    const UploadProgress* progress = nullptr;
    curl_off_t reported_up = 0;
    std::chrono::steady_clock::time_point last_report{};
};

void report_upload(Watch& watch, curl_off_t up_total, curl_off_t up, std::chrono::steady_clock::time_point now)
{
    if (!watch.progress || !*watch.progress || up == watch.reported_up || up_total <= 0)
        return;
    if (now - watch.last_report < std::chrono::milliseconds(UPLOAD_PROGRESS_INTERVAL_MS))
        return;
    watch.reported_up = up;
    watch.last_report = now;
    (*watch.progress)(up, up_total);
}

int on_prereq(void* clientp, char*, char*, int, int)
{
    auto* watch = static_cast<Watch*>(clientp);
    watch->connected = true;
    watch->last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* clientp, curl_off_t, curl_off_t down, curl_off_t up_total, curl_off_t up)
{
    auto* watch = static_cast<Watch*>(clientp);
    const auto now = std::chrono::steady_clock::now();
    report_upload(*watch, up_total, up, now);
    if (!watch->connected || down != watch->last_down || up != watch->last_up) {
        watch->last_down = down;
        watch->last_up = up;
        watch->last_activity = now;
        return 0;
    }
    if (now - watch->last_activity >= watch->limit) {
        watch->timed_out = true;
        return 1; // aborts the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(data, static_cast<int>(size * count));
    return size * count;
}

// The one place that decides what kind of failure a libcurl result is.
FailureKind classify(CURLcode code, bool response_started)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // only connection set-up carries a libcurl time-out here
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_GOT_NOTHING:
        return FailureKind::CouldNotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // A connection reset before the server said anything is a refusal in all but name.
        return response_started ? FailureKind::Other : FailureKind::CouldNotConnect;
    default:
        return FailureKind::Other;
    }
}

} // namespace

// Every request gets a fresh easy handle, so nothing of the previous request's
// options can linger. What the session keeps lives beside it: connections (and
// the DNS cache) in the multi handle's pool, TLS sessions and cookies (when it
// keeps them) in a share handle: an easy handle's own TLS session cache would
// go with it. Re-arming one easy handle with curl_easy_reset() would do the same,
// but libcurl 7.88 then forgets the pending CURLOPT_COOKIEFILE list unfreed:
// a leak on every request of a long-lived session.
struct Session::Impl
{
    SharePtr share; // outlives every easy handle that uses it
    MultiPtr multi;
    Headers defaults;
    TlsOptions tls;
    std::string system_ca_dir;
    bool keep_cookies = false;

    // `shared`: TLS sessions kept for the next connection, and cookies with `cookies`.
    Impl(const TlsOptions& tls_options, bool shared, bool cookies)
        : tls(tls_options)
        , keep_cookies(shared && cookies)
    {
        global_init();
        multi.reset(curl_multi_init());
        const EasyPtr probe(curl_easy_init());
        if (!multi || !probe)
            throw HttpError(FailureKind::Other, "libcurl could not create a handle");
        char* dir = nullptr;
        if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &dir) == CURLE_OK && dir)
            system_ca_dir = dir;
        if (!shared)
            return;
        share.reset(curl_share_init());
        if (!share || curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
            (keep_cookies && curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK))
            throw HttpError(FailureKind::Other, "libcurl could not create a session's shared state");
    }

    Response perform(const Request& request);

private:
    void apply_tls(CURL* h);
};

void Session::Impl::apply_tls(CURL* h)
{
    setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (tls.extra_ca_file.isEmpty())
        return; // libcurl's built-in defaults are the system trust store
    // CAINFO replaces the system bundle, so the system store keeps speaking through
    // its hashed directory, which OpenSSL consults alongside the file.
    setopt(h, CURLOPT_CAINFO, QFile::encodeName(tls.extra_ca_file).constData());
    if (!system_ca_dir.empty())
        setopt(h, CURLOPT_CAPATH, system_ca_dir.c_str());
}

Response Session::Impl::perform(const Request& request)
{
    char error_buffer[CURL_ERROR_SIZE] = {};
    Watch watch;
    watch.limit = std::chrono::seconds(request.timeout_s);
    watch.progress = request.progress;
    watch.last_report = std::chrono::steady_clock::now();
    Response response;
    SlistPtr header_list;
    Body body;
    // Declared in the order that lets the handle go before what it points to,
    // and the form go before the handle that refers to it.
    const EasyPtr easy(curl_easy_init());
    if (!easy)
        throw HttpError(FailureKind::Other, "libcurl could not create a handle");
    CURL* h = easy.get();
    MimePtr mime;

    setopt(h, CURLOPT_URL, request.url.c_str());
    setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // An explicit empty proxy: libcurl would otherwise obey http_proxy and friends.
    setopt(h, CURLOPT_PROXY, "");
    // A redirect is an answer of its own: followed, it would let another host
    // answer in the service's place.
    setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    setopt(h, CURLOPT_USERAGENT, (std::string("Kestrova-Upload/") + APP_VERSION).c_str());
    setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout_s));
    setopt(h, CURLOPT_NOPROGRESS, 0L);
    setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    setopt(h, CURLOPT_XFERINFODATA, &watch);
    setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    setopt(h, CURLOPT_PREREQDATA, &watch);
    setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    setopt(h, CURLOPT_WRITEDATA, &response.body);
    if (share)
        setopt(h, CURLOPT_SHARE, share.get());
    if (keep_cookies) {
        // Turns the cookie engine on for this handle; the jar it fills is the
        // share's, in memory only. The list this adds goes with the handle.
        setopt(h, CURLOPT_COOKIEFILE, "");
    }
    apply_tls(h);

    for (const auto& [name, value] : request.headers)
        append_header(header_list, name, value);
    // No "Expect: 100-continue" round trip: a server that ignores it would cost a
    // second of waiting on every larger upload.
    append_line(header_list, "Expect:");

    if (request.method == Request::Method::Get) {
        setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.files) {
        mime.reset(curl_mime_init(h));
        for (const FilePart& file : *request.files) {
            check_header_text(file.field, "A form field name");
            check_header_text(file.filename, "A file name");
            check_header_text(file.content_type, "A content type");
            auto source = std::make_unique<Body::Part>();
            source->body = &body;
            source->file.setFileName(file.path);
            if (!QFileInfo(file.path).isFile() || !source->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw HttpError(FailureKind::Other, "Cannot read file: " + file.path.toStdString());
            source->size = source->file.size();
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, file.field.c_str());
            curl_mime_data_cb(part, curl_off_t(source->size), read_part, seek_part, nullptr, source.get());
            curl_mime_filename(part, file.filename.c_str());
            curl_mime_type(part, file.content_type.c_str());
            body.parts.push_back(std::move(source));
        }
        // Names go out as quoted strings with '"' and '\' escaped by a backslash,
        // which is how multipart parsers read them (RFC 7578, RFC 2045). libcurl's
        // default writes '"' as "%22", which they keep as it is: the service
        // would store another name than the photo's.
        setopt(h, CURLOPT_MIME_OPTIONS, long(CURLMIMEOPT_FORMESCAPE));
        setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
        setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        append_header(header_list, "Content-Type", request.content_type);
    }
    setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (request.fresh_connection)
        setopt(h, CURLOPT_FRESH_CONNECT, 1L);

    // Driven through the multi interface so the inactivity watch is looked at
    // every 100 ms instead of libcurl's idle second.
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        throw HttpError(FailureKind::Other, "libcurl could not start the transfer");
    struct Detach
    {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), h};

    CURLcode result = CURLE_OK;
    int running = 1;
    while (running) {
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc == CURLM_OK && running)
            mc = curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        if (mc != CURLM_OK)
            throw HttpError(FailureKind::Other, curl_multi_strerror(mc));
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
            result = msg->data.result;
    }

    if (result != CURLE_OK) {
        if (watch.timed_out)
            throw HttpError(FailureKind::Other, "Operation timed out: no data received for " +
                                                    std::to_string(request.timeout_s) + " seconds");
        long header_bytes = 0;
        curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
        if (body.replay_refused)
            throw HttpError(FailureKind::CouldNotConnect,
                            "Empty reply from server: the connection closed after the whole request had gone");
        const std::string description = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
        long new_connections = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
        // libcurl sends again by itself only when the connection ends before any
        // answer as it is read; cut while the request still goes, it gives up.
        const bool dead_kept =
            new_connections == 0 && header_bytes == 0 && !body.parts.empty() && !body.whole() &&
            (result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING);
        if (dead_kept)
            throw DeadKeptConnection(FailureKind::CouldNotConnect, description);
        throw HttpError(classify(result, header_bytes > 0), description);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status_code);
    curl_header* retry_after = nullptr;
    if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &retry_after) == CURLHE_OK && retry_after)
        response.retry_after = QByteArray(retry_after->value).trimmed();
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = QByteArray(content_type).trimmed();
    return response;
}

namespace {

Response standalone(const Request& request, const TlsOptions& tls)
{
    Session::Impl impl(tls, false, false);
    return impl.perform(request);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QByteArray::fromStdString(name).toPercentEncoding();
        out += '=';
        out += QByteArray::fromStdString(value).toPercentEncoding();
    }
    return out.toStdString();
}

Request json_request(const std::string& url, const nlohmann::ordered_json& body, Headers headers, int timeout_s)
{
    Request request;
    request.method = Request::Method::Post;
    request.url = url;
    request.headers = std::move(headers);
    request.timeout_s = timeout_s;
    request.body = body.dump();
    request.content_type = "application/json";
    return request;
}

Request multipart_request(const std::string& url, const std::vector<FilePart>& files, Headers headers, int timeout_s,
                          const UploadProgress& progress)
{
    Request request;
    request.method = Request::Method::Post;
    request.url = url;
    request.headers = std::move(headers);
    request.timeout_s = timeout_s;
    request.files = &files;
    request.progress = &progress;
    return request;
}

} // namespace

Response post_json(const std::string& url, const nlohmann::ordered_json& body, const Headers& headers, int timeout_s,
                   const TlsOptions& tls)
{
    return standalone(json_request(url, body, headers, timeout_s), tls);
}

Response post_multipart(const std::string& url, const std::vector<FilePart>& files, const Headers& headers,
                        int timeout_s, const TlsOptions& tls, const UploadProgress& progress)
{
    return standalone(multipart_request(url, files, headers, timeout_s, progress), tls);
}

Session::Session(const TlsOptions& tls, Cookies cookies)
    : _impl(std::make_unique<Impl>(tls, true, cookies == Cookies::Kept))
{}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

void Session::set_default_header(const std::string& name, const std::string& value)
{
    for (auto& header : _impl->defaults) {
        if (same_name(header.first, name)) {
            header.second = value;
            return;
        }
    }
    _impl->defaults.emplace_back(name, value);
}

const Headers& Session::default_headers() const
{
    return _impl->defaults;
}

Response Session::get(const std::string& url, int timeout_s)
{
    Request request;
    request.url = url;
    request.headers = _impl->defaults;
    request.timeout_s = timeout_s;
    return _impl->perform(request);
}

Response Session::post_json(const std::string& url, const nlohmann::ordered_json& body, int timeout_s)
{
    return _impl->perform(json_request(url, body, _impl->defaults, timeout_s));
}

Response Session::post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                            int timeout_s)
{
    Request request;
    request.method = Request::Method::Post;
    request.url = url;
    request.headers = _impl->defaults;
    request.timeout_s = timeout_s;
    request.body = form_encode(fields);
    request.content_type = "application/x-www-form-urlencoded";
    return _impl->perform(request);
}

Response Session::post_multipart(const std::string& url, const std::vector<FilePart>& files, const Headers& headers,
                                 int timeout_s, const UploadProgress& progress)
{
    Headers merged;
    for (const auto& header : _impl->defaults) {
        const bool replaced = std::any_of(headers.cbegin(), headers.cend(),
                                          [&](const auto& own) { return same_name(own.first, header.first); });
        if (!replaced)
            merged.push_back(header);
    }
    merged.insert(merged.end(), headers.cbegin(), headers.cend());
    Request request = multipart_request(url, files, std::move(merged), timeout_s, progress);
    try {
        return _impl->perform(request);
    } catch (const DeadKeptConnection&) {
        request.fresh_connection = true;
        return _impl->perform(request);
    }
}

} // namespace kestrova::http
