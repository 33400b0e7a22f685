#pragma once

#include "net/ftp/private/ftp_socket.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QIODevice;

namespace kestrova::ftp {

struct ConnectionOptions
{
    std::string host;
    int port = 21;
    int timeout_s = 15;
    bool passive = true;
    std::string extra_ca_file; // trusted besides the system store; empty for none
};

// One FTP control connection (RFC 959, RFC 4217 for TLS, SIZE of RFC 3659)
// and the data connections it opens. Replies of class 4 and 5 throw
// FtpTempError / FtpPermError; see ftp_errors.h for the other kinds.
class Connection
{
public:
    // Connects and reads the greeting.
    explicit Connection(ConnectionOptions options);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The greeting, all lines of it joined by "\n".
    const std::string& welcome() const { return _welcome; }

    // AUTH TLS and the handshake; before login, so the credentials travel encrypted.
    void secure_control();
    // USER and PASS. An empty user logs in as "anonymous".
    void login(const std::string& user, const std::string& password);
    // PBSZ 0 and PROT P: every later data connection is TLS.
    void protect_data();

    // Sends one command and reads its reply, which must be of class 1, 2 or 3.
    std::string sendcmd(const std::string& command);
    // Same, but the reply must be of class 2.
    std::string voidcmd(const std::string& command);

    using BlockSent = std::function<void(size_t bytes)>;
    // TYPE I, then `command` (a STOR) over a data connection carrying all of
    // `source` in blocks of `block_size`, then the final reply.
    void store_binary(const std::string& command, QIODevice& source, size_t block_size, const BlockSent& on_block);

    // QUIT, waiting at most a second for the answer, then closes.
    void quit();

private:
    void putline(const std::string& line);
    std::string getline();
    std::string getmultiline();
    std::string getresp();
    std::string voidresp();

    Socket transfer(const std::string& command);
    Address passive_address();
    void send_port(const Address& address);

    ConnectionOptions _options;
    std::unique_ptr<TlsContext> _tls; // before _control: outlives the socket that points into it
    Socket _control;
    Address _peer;
    std::string _buffer; // received, not yet consumed
    std::string _welcome;
    bool _protected_data = false;
    bool _epsv_refused = false;
    bool _eprt_refused = false;
};

// Refuses text that would end a command line early (CR, LF, NUL).
void check_command_text(const std::string& text, const char* what);

} // namespace kestrova::ftp
