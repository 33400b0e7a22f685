/*
 * Implements, with POSIX sockets, poll and OpenSSL, the addresses, TLS settings, streams,
 * listeners and name look-up declared in ftp_socket.h. Every descriptor is non-blocking, and each
 * socket wait goes through wait_fd, which is bounded by a deadline. TLS traffic passes through a
 * BIO of its own that sends with MSG_NOSIGNAL. TlsContext keeps one session by hand, through
 * OpenSSL's new-session callback, so that data connections can resume it. The control connection's
 * start_tls registers its SSL, which gives session_to_resume something to fall back on. Name
 * look-ups run on a detached thread that shares a Lookup record with the caller, and failures are
 * thrown as FtpOsError.
 */
#include "net/ftp/private/ftp_socket.h"

#include "net/ftp/ftp_errors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrova::ftp {

namespace {

std::string os_message(int err)
{
    // Maps an errno value to the platform's text; for example, ECONNREFUSED gives "Connection
    // refused".
    return std::system_category().message(err);
}

[[noreturn]] void throw_os(const std::string& what, int err)
{
    throw FtpOsError(what + ": " + os_message(err));
}

std::string tls_error_text()
{
    // Only the oldest queued OpenSSL error is reported, and the rest are cleared so that a later
    // call does not report them again.
    unsigned long code = ERR_get_error();
    if (code == 0)
        return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Waits until `fd` is ready for `events`; EINTR does not restart the clock.
void wait_fd(int fd, short events, int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a retry after EINTR polls only for the time left: with a
    // 15000 ms budget and an interruption at 4000 ms, the next poll gets about 11000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        // When no time is left, a zero time-out still makes one last check, so a descriptor that
        // is ready exactly at the deadline is not reported as timed out.
        const int r = ::poll(&p, 1, left > 0 ? int(left) : 0);
        if (r > 0)
            return; // ready, or an error the next call will report
        if (r == 0)
            throw FtpOsError("timed out");
        if (errno != EINTR)
            throw_os("poll", errno);
    }
}

// --- A socket BIO that writes with MSG_NOSIGNAL: OpenSSL's own uses write(),
// which raises SIGPIPE on a connection the server has dropped and would end
// the whole program.

int bio_fd(BIO* bio)
{
    // The descriptor is kept as an integer cast into the BIO's data pointer. It points to no
    // memory; this reverses the cast made in new_socket_bio.
    return int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bio_write(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(bio_fd(bio), data, size_t(size), MSG_NOSIGNAL);
    // The retry flag makes SSL_get_error answer WANT_WRITE, which drive turns into a poll wait.
    // Other errors leave the flags clear, so OpenSSL reports SSL_ERROR_SYSCALL with errno set.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(n);
}

int bio_read(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    // When recv returns 0 at the end of the stream, it passes through with no retry flag, and
    // OpenSSL reads that as end of file.
    const ssize_t n = ::recv(bio_fd(bio), data, size_t(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long bio_ctrl(BIO*, int cmd, long, void*)
{
    // Flush is the only control answered as done, because writes go straight to the socket and
    // nothing is held back. Every other control answers 0.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO* new_socket_bio(int fd)
{
    // The method table is built once, on first use, under the language's guarantee for
    // initialising a function-local static. Every socket BIO shares it, and it is never freed.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrova ftp socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    BIO* bio = BIO_new(method);
    if (!bio)
        throw FtpOsError("TLS: " + tls_error_text());
    // The BIO has no destroy callback, so it never closes the descriptor; Socket::close does that
    // itself.
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
    return bio;
}

bool is_address_literal(const std::string& host)
{
    // An in6_addr is large enough for either family's result, so one scratch buffer serves both
    // probes.
    in6_addr scratch;
    return inet_pton(AF_INET, host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

// The pointer is atomic because set_name_lookup may store it while another thread's resolve loads
// it.
std::atomic<NameLookup> name_lookup{&::getaddrinfo};

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// One look-up, shared by the caller and the thread that performs it; whoever
// leaves last frees it.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The look-up thread is the only one that sets done, and the caller only sets abandoned, after
    // a time-out. Whichever of the two the thread finds under the mutex decides who frees `found`.
    bool abandoned = false;
    int result = 0;
    int error = 0; // errno, for EAI_SYSTEM
    addrinfo* found = nullptr;
};

// getaddrinfo cannot be interrupted and may wait on a silent resolver far
// longer than our time-out. It runs on a thread of its own, and we wait for
// it at most `timeout_ms`; a look-up that outlives the wait finishes in the
// background and frees its own result.
AddressList resolve(const std::string& host, const std::string& service, int timeout_ms)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    auto lookup = std::make_shared<Lookup>();
    // The host, the service and the hints are copied into the thread, because the caller may have
    // returned by the time the thread finishes. The look-up function is read once here, so a later
    // set_name_lookup does not affect this look-up.
    std::thread([lookup, host, service, hints, resolve_name = name_lookup.load()] {
        addrinfo* found = nullptr;
        const int result = resolve_name(host.c_str(), service.c_str(), &hints, &found);
        // errno is per thread and is read straight after the call, so it belongs to this look-up;
        // it matters only for EAI_SYSTEM.
        const int error = errno;
        std::lock_guard lock(lookup->mutex);
        // The caller has already thrown and will never read the result, so the thread frees it.
        // The shared_ptr keeps the Lookup alive until this lambda ends.
        if (lookup->abandoned) {
            if (result == 0)
                freeaddrinfo(found);
            return;
        }
        lookup->done = true;
        lookup->result = result;
        lookup->error = error;
        lookup->found = found;
        lookup->finished.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wake-ups and a notification sent before the wait began. On a
    // time-out, done is false while the mutex is held, so setting abandoned under the same lock
    // guarantees that the thread will see it.
    if (!lookup->finished.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return lookup->done; })) {
        lookup->abandoned = true;
        throw FtpOsError(host + ": name look-up timed out");
    }
    if (lookup->result != 0)
        throw FtpOsError(
            host + ": " +
            (lookup->result == EAI_SYSTEM ? os_message(lookup->error) : std::string(gai_strerror(lookup->result))));
    // Ownership of the list passes to the caller. The thread has already set done and will not
    // touch the list again.
    return AddressList(lookup->found, &freeaddrinfo);
}

int open_stream_socket(int family)
{
    // The socket is non-blocking from the start, so connect and I/O return at once and every wait
    // goes through the bounded poll.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw_os("socket", errno);
    return fd;
}

} // namespace

// --- Address

static_assert(sizeof(Address::storage) >= sizeof(sockaddr_storage));

std::string Address::host() const
{
    char text[NI_MAXHOST];
    // Returns an empty string when the address cannot be converted.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(storage), length, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return {};
    return text;
}

int Address::family() const
{
    // ss_family sits at the start of every sockaddr type, so the family can be read before the
    // type is known.
    return reinterpret_cast<const sockaddr_storage*>(storage)->ss_family;
}

bool Address::is_ipv4() const
{
    return family() == AF_INET;
}

bool Address::is_ipv6() const
{
    return family() == AF_INET6;
}

int Address::port() const
{
    // Any family other than IPv6 is read as sockaddr_in. The port is converted from network byte
    // order, so the bytes 0x00 0x15 give 21.
    if (is_ipv6())
        return ntohs(reinterpret_cast<const sockaddr_in6*>(storage)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(storage)->sin_port);
}

void Address::set_port(int port)
{
    if (is_ipv6())
        reinterpret_cast<sockaddr_in6*>(storage)->sin6_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in*>(storage)->sin_port = htons(uint16_t(port));
}

// --- TlsContext

TlsContext::TlsContext(const std::string& extra_ca_file)
    : _ctx(SSL_CTX_new(TLS_client_method()))
{
    if (!_ctx)
        throw FtpOsError("TLS: " + tls_error_text());
    // Handshakes that offer only TLS 1.0 or 1.1 fail.
    SSL_CTX_set_min_proto_version(_ctx, TLS1_2_VERSION);
    // Without a verify callback, a chain that fails verification ends the handshake; start_tls
    // adds the host check for each connection.
    SSL_CTX_set_verify(_ctx, SSL_VERIFY_PEER, nullptr);
    // The built-in locations of the system store, named explicitly: the
    // "default paths" call would also obey SSL_CERT_FILE / SSL_CERT_DIR from
    // the environment, and nothing from the environment may add trust.
    SSL_CTX_load_verify_locations(_ctx, X509_get_default_cert_file(), X509_get_default_cert_dir());
    ERR_clear_error(); // a missing bundle or directory only means fewer trusted roots
    if (!extra_ca_file.empty() && SSL_CTX_load_verify_locations(_ctx, extra_ca_file.c_str(), nullptr) != 1) {
        const std::string reason = tls_error_text();
        // The context is freed by hand here, because a constructor that throws does not run its
        // destructor.
        SSL_CTX_free(_ctx);
        throw FtpOsError("cannot load CA file " + extra_ca_file + ": " + reason);
    }
    // Sessions are kept by hand (see on_new_session), not in OpenSSL's cache.
    SSL_CTX_set_session_cache_mode(_ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(_ctx, &TlsContext::on_new_session);
    // Lets the static on_new_session callback find this object.
    SSL_CTX_set_app_data(_ctx, this);
}

TlsContext::~TlsContext()
{
    if (_session)
        SSL_SESSION_free(_session);
    // Clearing the app data before the free makes any callback that still reaches this SSL_CTX
    // find no object, so it declines the session.
    SSL_CTX_set_app_data(_ctx, nullptr);
    SSL_CTX_free(_ctx);
}

int TlsContext::on_new_session(SSL* ssl, SSL_SESSION* session)
{
    // Returning 0 leaves the session's reference with OpenSSL.
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!self)
        return 0;
    // Newest wins, whichever connection it came on. A TLS 1.3 ticket is
    // spent once a data connection has resumed with it; the ticket the
    // server then issues on that data connection continues the control
    // connection's session and is what the next data connection offers.
    if (self->_session)
        SSL_SESSION_free(self->_session);
    self->_session = session; // the reference OpenSSL hands over when we return 1
    return 1;
}

SSL_SESSION* TlsContext::session_to_resume()
{
    // Falls back to the control connection only while no session has come through the callback.
    // SSL_get1_session adds a reference, which is kept or released right here.
    if (!_session && _control) {
        SSL_SESSION* current = SSL_get1_session(_control);
        if (current && SSL_SESSION_is_resumable(current))
            _session = current;
        else if (current)
            SSL_SESSION_free(current);
    }
    // The context still owns this session. SSL_set_session takes a reference of its own.
    return _session;
}

// --- Socket

Socket::Socket(int fd, int timeout_s)
    : _fd(fd)
    , _timeout_ms(timeout_s * 1000)
{}

Socket::~Socket()
{
    close();
}

// The moved-from socket is left with -1 and null, so its destructor does nothing.
Socket::Socket(Socket&& other) noexcept
    : _fd(std::exchange(other._fd, -1))
    , _timeout_ms(other._timeout_ms)
    , _ssl(std::exchange(other._ssl, nullptr))
{}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this check, close() would release the very descriptors about to be taken.
    if (this != &other) {
        close();
        _fd = std::exchange(other._fd, -1);
        _timeout_ms = other._timeout_ms;
        _ssl = std::exchange(other._ssl, nullptr);
    }
    return *this;
}

void Socket::close()
{
    if (_ssl) {
        // SSL_free also frees the BIO, which only carries the descriptor number; the descriptor
        // itself is closed next.
        SSL_free(_ssl);
        _ssl = nullptr;
    }
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

Socket Socket::connect_to(const Address& address, int timeout_s)
{
    // The Socket is built first, so its destructor closes the descriptor on any throw below.
    Socket socket(open_stream_socket(address.family()), timeout_s);
    const std::string target = address.host() + " port " + std::to_string(address.port());
    if (::connect(socket._fd, reinterpret_cast<const sockaddr*>(address.storage), address.length) == 0)
        return socket;
    // EINPROGRESS is the usual answer from a non-blocking connect, and after EINTR the connection
    // still goes on. Both are finished by the wait that follows.
    if (errno != EINPROGRESS && errno != EINTR)
        throw_os("connect to " + target, errno);
    try {
        // The socket becomes writable once the connect has ended, whether it worked or not;
        // SO_ERROR tells which.
        socket.wait_for(POLLOUT);
    } catch (const FtpOsError& e) {
        throw FtpOsError("connect to " + target + ": " + e.what());
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(socket._fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0)
        throw_os("connect to " + target, err);
    return socket;
}

Socket Socket::connect_to(const std::string& host, int port, int timeout_s)
{
    // The time-out bounds the look-up and then each address's connect separately, so a host with
    // several addresses can take several multiples of it.
    const AddressList found = resolve(host, std::to_string(port), timeout_s * 1000);
    std::string last_failure = host + ": no address";
    for (const addrinfo* ai = found.get(); ai; ai = ai->ai_next) {
        Address address;
        // The copy is clamped to the size of the storage.
        std::memcpy(address.storage, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof address.storage));
        address.length = ai->ai_addrlen;
        try {
            return connect_to(address, timeout_s);
        } catch (const FtpOsError& e) {
            // Only the last failure is kept; the earlier ones are dropped.
            last_failure = e.what();
        }
    }
    throw FtpOsError(last_failure);
}

void Socket::wait_for(short events) const
{
    wait_fd(_fd, events, _timeout_ms);
}

template <typename Op> int Socket::drive(Op op, const char* what)
{
    for (;;) {
        // Both error sources are cleared first, so SSL_get_error and the SYSCALL branch see only
        // this call's errors.
        ERR_clear_error();
        errno = 0;
        const int r = op();
        if (r > 0)
            return r;
        switch (SSL_get_error(_ssl, r)) {
        // SSL_write and SSL_shutdown can also want to read. The wait follows what OpenSSL needs,
        // not which operation was called.
        case SSL_ERROR_WANT_READ:
            wait_for(POLLIN);
            continue;
        case SSL_ERROR_WANT_WRITE:
            wait_for(POLLOUT);
            continue;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL: {
            const int err = errno;
            // An end of stream without close_notify counts as a clean end, the same as
            // ZERO_RETURN.
            if (ERR_peek_error() == 0 && err == 0)
                return 0; // the peer closed the TCP stream without close_notify
            if (err != 0)
                throw_os(what, err);
            throw FtpOsError(std::string(what) + ": " + tls_error_text());
        }
        default: {
            const unsigned long code = ERR_peek_error();
            // OpenSSL 3 reports an end of stream without close_notify in this form; it is treated
            // as a clean end too.
            if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return 0;
            }
            std::string text = std::string(what) + ": " + tls_error_text();
            const long verify = SSL_get_verify_result(_ssl);
            // Adds the reason from certificate verification, for example "(certificate has
            // expired)".
            if (verify != X509_V_OK)
                text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
            throw FtpOsError(text);
        }
        }
    }
}

void Socket::start_tls(TlsContext& context, const std::string& host, TlsRole role)
{
    _ssl = SSL_new(context.native());
    if (!_ssl)
        throw FtpOsError("TLS: " + tls_error_text());
    BIO* bio = new_socket_bio(_fd);
    // The same BIO serves both directions, and the SSL object now frees it.
    SSL_set_bio(_ssl, bio, bio);
    // An address literal gets an IP check and is not sent as SNI. A name is sent as SNI and must
    // match the certificate.
    if (is_address_literal(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(_ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(_ssl, host.c_str());
        SSL_set1_host(_ssl, host.c_str());
    }
    // The control role registers its SSL for session_to_resume, so the control connection must
    // finish start_tls before any data connection calls it.
    if (role == TlsRole::Control) {
        context.set_control(_ssl);
    } else if (SSL_SESSION* resume = context.session_to_resume()) {
        SSL_set_session(_ssl, resume);
    }
    // drive returns 0 when the peer closes the stream during the handshake.
    if (drive([this] { return SSL_connect(_ssl); }, "TLS handshake failed") == 0)
        throw FtpOsError("TLS handshake failed: connection closed by peer");
}

size_t Socket::read_some(char* buffer, size_t size)
{
    if (_ssl)
        return size_t(drive([&] { return SSL_read(_ssl, buffer, int(size)); }, "TLS read"));
    for (;;) {
        const ssize_t n = ::recv(_fd, buffer, size, 0);
        if (n >= 0)
            return size_t(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            wait_for(POLLIN);
        else if (errno != EINTR)
            throw_os("recv", errno);
    }
}

void Socket::write_all(const char* data, size_t size)
{
    while (size > 0) {
        size_t n = 0;
        if (_ssl) {
            // The cap keeps the length within an int: a 3 GiB buffer goes out in chunks of at most
            // 1 GiB.
            const int chunk = int(std::min<size_t>(size, 1 << 30));
            n = size_t(drive([&] { return SSL_write(_ssl, data, chunk); }, "TLS write"));
            if (n == 0)
                throw FtpOsError("TLS write: connection closed by peer");
        } else {
            // With MSG_NOSIGNAL, a dropped peer gives EPIPE instead of SIGPIPE.
            const ssize_t sent = ::send(_fd, data, size, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    wait_for(POLLOUT);
                else if (errno != EINTR)
                    throw_os("send", errno);
                // The same bytes are tried again after the wait or after EINTR.
                continue;
            }
            n = size_t(sent);
        }
        data += n;
        size -= n;
    }
}

void Socket::finish_tls()
{
    if (!_ssl)
        return;
    // 0 from SSL_shutdown means "ours is sent, the peer's not seen yet": done here.
    drive([this] { return SSL_shutdown(_ssl) >= 0 ? 1 : -1; }, "TLS shutdown");
    ::shutdown(_fd, SHUT_WR);
    try {
        char scratch[4096];
        // Reads and discards data until drive returns 0, at the peer's close_notify or end of
        // stream; each read is bounded by the time-out.
        while (drive([&] { return SSL_read(_ssl, scratch, int(sizeof scratch)); }, "TLS shutdown") > 0) {
        }
    } catch (const FtpOsError&) {
        // The server has the whole stream and our close_notify; how it ends
        // its own side is for the final reply to judge.
    }
}

Address Socket::local_address() const
{
    Address a;
    socklen_t length = sizeof a.storage;
    if (getsockname(_fd, reinterpret_cast<sockaddr*>(a.storage), &length) != 0)
        throw_os("getsockname", errno);
    a.length = length;
    return a;
}

Address Socket::peer_address() const
{
    Address a;
    socklen_t length = sizeof a.storage;
    if (getpeername(_fd, reinterpret_cast<sockaddr*>(a.storage), &length) != 0)
        throw_os("getpeername", errno);
    a.length = length;
    return a;
}

void set_name_lookup(NameLookup lookup)
{
    // Passing null restores getaddrinfo.
    name_lookup = lookup ? lookup : &::getaddrinfo;
}

// --- Listener

Listener::Listener(const Address& local, int timeout_s)
    : _fd(open_stream_socket(local.family()))
    , _timeout_s(timeout_s)
{
    Address bind_to = local;
    // With port 0, the system picks a free port, which address() then reports.
    bind_to.set_port(0);
    // A backlog of 1 is enough, because one data connection is expected.
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(bind_to.storage), bind_to.length) != 0 || ::listen(_fd, 1) != 0) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(_fd);
        throw_os("listen for the data connection", err);
    }
}

Listener::~Listener()
{
    ::close(_fd);
}

Address Listener::address() const
{
    Address a;
    socklen_t length = sizeof a.storage;
    if (getsockname(_fd, reinterpret_cast<sockaddr*>(a.storage), &length) != 0)
        throw_os("getsockname", errno);
    a.length = length;
    return a;
}

Socket Listener::accept()
{
    for (;;) {
        try {
            // Each attempt starts the full time-out again.
            wait_fd(_fd, POLLIN, _timeout_s * 1000);
        } catch (const FtpOsError& e) {
            throw FtpOsError(std::string("waiting for the server's data connection: ") + e.what());
        }
        // The accepted socket is non-blocking too, so its waits are bounded like every other
        // socket's.
        const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return Socket(fd, _timeout_s);
        // ECONNABORTED means a connection ended before it could be accepted, so the loop waits for
        // another.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            throw_os("accept", errno);
    }
}

} // namespace kestrova::ftp
