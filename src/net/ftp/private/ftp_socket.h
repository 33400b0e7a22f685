#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct addrinfo;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace kestrova::ftp {

// A socket address with its length, as the socket calls take it; the bytes
// are the system's own address structure, read only by the platform file.
struct Address
{
    alignas(std::max_align_t) unsigned char storage[128]{};
    unsigned length = 0;

    int family() const; // the system's address family constant
    bool is_ipv4() const;
    bool is_ipv6() const;
    std::string host() const; // numeric form, "127.0.0.1" or "::1"
    int port() const;
    void set_port(int port);
};

// The TLS settings of one control connection and its data connections: the
// trust store, and the newest session the server issued, which every data
// connection resumes (servers commonly refuse a data connection that does not
// continue the control connection's session).
class TlsContext
{
public:
    // Trusts the system store, plus `extra_ca_file` when it is not empty.
    explicit TlsContext(const std::string& extra_ca_file);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return _ctx; }

    // Sessions arrive at the handshake (TLS 1.2) or as tickets read after it
    // (TLS 1.3); each replaces the kept one. The control connection is asked
    // directly when none has arrived that way.
    void set_control(SSL* ssl) { _control = ssl; }
    // The session a data connection should resume, or null. Not owned by the caller.
    SSL_SESSION* session_to_resume();

private:
    static int on_new_session(SSL* ssl, SSL_SESSION* session);

    SSL_CTX* _ctx = nullptr;
    SSL* _control = nullptr;
    SSL_SESSION* _session = nullptr;
};

// A connected TCP stream, plain or TLS, whose every wait (connect, handshake,
// each read, each write, the closing exchange) is bounded by `timeout_s`.
// Failures throw FtpOsError; SIGPIPE is never raised.
class Socket
{
public:
    Socket() = default;
    Socket(int fd, int timeout_s);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Looks `host` up and tries every address in turn; the failure of the last
    // one is reported. The look-up is bounded by `timeout_s` as well.
    static Socket connect_to(const std::string& host, int port, int timeout_s);
    static Socket connect_to(const Address& address, int timeout_s);

    enum class TlsRole { Control, Data };
    // Client side of a TLS handshake. The certificate must be valid for `host`
    // (a DNS name or an address literal). A data connection resumes the
    // context's session when it has one.
    void start_tls(TlsContext& context, const std::string& host, TlsRole role);
    SSL* ssl() const { return _ssl; }

    // Up to `size` bytes; 0 when the peer has ended the stream.
    size_t read_some(char* buffer, size_t size);
    void write_all(const char* data, size_t size);

    // Sends close_notify, ends our direction, and waits (bounded) for the peer
    // to end its own, so the server sees a complete TLS stream and nothing
    // unread is left to turn our close into a reset.
    void finish_tls();

    // Shortens (or lengthens) the bound on every later wait.
    void set_timeout_ms(int timeout_ms) { _timeout_ms = timeout_ms; }
    int timeout_ms() const { return _timeout_ms; }

    Address local_address() const;
    Address peer_address() const;
    bool is_open() const { return _fd >= 0; }
    void close();

private:
    void wait_for(short events) const;
    // Drives an OpenSSL call until it completes; returns its result, or 0 at a clean end of stream.
    template <typename Op> int drive(Op op, const char* what);

    int _fd = -1;
    int _timeout_ms = 0;
    SSL* _ssl = nullptr;
};

// The name look-up that connect_to uses: getaddrinfo unless replaced (tests
// put a slow one in its place). It is called on a thread of its own.
using NameLookup = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);
void set_name_lookup(NameLookup lookup);

// A listening socket for an active-mode data connection.
class Listener
{
public:
    Listener(const Address& local, int timeout_s); // binds `local` with port 0
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    Address address() const;
    Socket accept();

private:
    int _fd = -1;
    int _timeout_s = 0;
};

} // namespace kestrova::ftp
