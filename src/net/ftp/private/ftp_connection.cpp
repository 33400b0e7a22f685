#include "net/ftp/private/ftp_connection.h"

#include "net/ftp/ftp_errors.h"

#include <QIODevice>

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <vector>

namespace kestrova::ftp {

namespace {

// Longest reply line accepted; a server that sends more is not speaking FTP.
constexpr size_t MAX_LINE = 8192;

// How long QUIT waits for the server's answer.
constexpr int QUIT_REPLY_WAIT_MS = 1000;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void check_command_text(const std::string& text, const char* what)
{
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw FtpInvalidText(std::string(what) + " contains a line break or NUL character and cannot be sent");
}

Connection::Connection(ConnectionOptions options)
    : _options(std::move(options))
    , _control(Socket::connect_to(_options.host, _options.port, _options.timeout_s))
    , _peer(_control.peer_address())
{
    _welcome = getresp();
}

// --- Lines and replies

void Connection::putline(const std::string& line)
{
    check_command_text(line, "FTP command");
    const std::string wire = line + "\r\n";
    _control.write_all(wire.data(), wire.size());
}

std::string Connection::getline()
{
    for (;;) {
        const size_t end = _buffer.find('\n');
        if (end != std::string::npos) {
            if (end > MAX_LINE)
                throw FtpMalformedReply("reply line longer than " + std::to_string(MAX_LINE) + " bytes");
            std::string line = _buffer.substr(0, end);
            _buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (_buffer.size() > MAX_LINE)
            throw FtpMalformedReply("reply line longer than " + std::to_string(MAX_LINE) + " bytes");
        char chunk[4096];
        const size_t n = _control.read_some(chunk, sizeof chunk);
        if (n == 0)
            throw FtpConnectionClosed("connection closed by the server");
        _buffer.append(chunk, n);
    }
}

// RFC 959: "123-first line" ... "123 last line"; the lines between are free text.
std::string Connection::getmultiline()
{
    std::string reply = getline();
    if (reply.size() >= 4 && reply[3] == '-') {
        const std::string code = reply.substr(0, 3);
        for (;;) {
            const std::string next = getline();
            reply += '\n';
            reply += next;
            if (next.compare(0, 3, code) == 0 && (next.size() == 3 || next[3] != '-'))
                break;
        }
    }
    return reply;
}

std::string Connection::getresp()
{
    std::string reply = getmultiline();
    const bool well_formed = reply.size() >= 3 && is_digit(reply[0]) && is_digit(reply[1]) && is_digit(reply[2]) &&
                             (reply.size() == 3 || reply[3] == ' ' || reply[3] == '-');
    if (!well_formed)
        throw FtpMalformedReply("malformed reply: " + reply);
    switch (reply[0]) {
    case '1':
    case '2':
    case '3':
        return reply;
    case '4':
        throw FtpTempError(reply);
    case '5':
        throw FtpPermError(reply);
    default:
        throw FtpMalformedReply("malformed reply: " + reply);
    }
}

std::string Connection::voidresp()
{
    std::string reply = getresp();
    if (reply[0] != '2')
        throw FtpUnexpectedReply(reply);
    return reply;
}

std::string Connection::sendcmd(const std::string& command)
{
    putline(command);
    return getresp();
}

std::string Connection::voidcmd(const std::string& command)
{
    putline(command);
    return voidresp();
}

// --- Session set-up

void Connection::secure_control()
{
    _tls = std::make_unique<TlsContext>(_options.extra_ca_file);
    voidcmd("AUTH TLS");
    // Anything the server sent after its reply but before the handshake was
    // never protected; it must not be read as if it had been.
    _buffer.clear();
    _control.start_tls(*_tls, _options.host, Socket::TlsRole::Control);
}

void Connection::login(const std::string& user, const std::string& password)
{
    const std::string name = user.empty() ? "anonymous" : user;
    const std::string secret = password.empty() && name == "anonymous" ? "anonymous@" : password;
    std::string reply = sendcmd("USER " + name);
    if (reply[0] == '3')
        reply = sendcmd("PASS " + secret);
    if (reply[0] != '2')
        throw FtpUnexpectedReply(reply);
}

void Connection::protect_data()
{
    voidcmd("PBSZ 0");
    voidcmd("PROT P");
    _protected_data = true;
}

void Connection::quit()
{
    // A goodbye is a courtesy. After a failed exchange the server may well be
    // the reason for the failure; waiting a whole time-out for its answer to
    // QUIT would keep the file (and Stop) waiting twice.
    _control.set_timeout_ms(std::min(_control.timeout_ms(), QUIT_REPLY_WAIT_MS));
    voidcmd("QUIT");
    _control.close();
}

// --- Data connections

// EPSV first (RFC 2428), PASV when the server does not know it. The address
// in a PASV reply is ignored: the data connection goes to the host we are
// already talking to, so a server cannot point us at a third machine.
Address Connection::passive_address()
{
    Address address = _peer;
    if (!_epsv_refused) {
        try {
            const std::string reply = sendcmd("EPSV");
            if (reply.compare(0, 3, "229") != 0)
                throw FtpUnexpectedReply(reply);
            const size_t left = reply.find('(');
            const size_t right = left == std::string::npos ? left : reply.find(')', left + 1);
            if (right == std::string::npos || right - left < 2 || reply[left + 1] != reply[right - 1])
                throw FtpMalformedReply("malformed EPSV reply: " + reply);
            const std::string inner = reply.substr(left + 1, right - left - 1);
            const char delimiter = inner[0];
            std::vector<std::string> fields{""};
            for (char c : inner) {
                if (c == delimiter)
                    fields.emplace_back();
                else
                    fields.back() += c;
            }
            // "|||port|" splits into "", "", "", "port", ""
            const std::string& port = fields.size() == 5 ? fields[3] : std::string();
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(port) > 65535)
                throw FtpMalformedReply("malformed EPSV reply: " + reply);
            address.set_port(std::stoi(port));
            return address;
        } catch (const FtpPermError&) {
            _epsv_refused = true;
        }
    }
    const std::string reply = sendcmd("PASV");
    if (reply.compare(0, 3, "227") != 0)
        throw FtpUnexpectedReply(reply);
    static const std::regex numbers(R"((\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}))");
    std::smatch m;
    if (!std::regex_search(reply, m, numbers) || std::stoi(m[5]) > 255 || std::stoi(m[6]) > 255)
        throw FtpMalformedReply("malformed PASV reply: " + reply);
    address.set_port(std::stoi(m[5]) * 256 + std::stoi(m[6]));
    return address;
}

// EPRT first (RFC 2428), PORT for an IPv4 server that does not know it.
void Connection::send_port(const Address& address)
{
    const std::string host = address.host();
    const std::string port = std::to_string(address.port());
    if (!_eprt_refused) {
        const char* family = address.is_ipv6() ? "2" : "1";
        try {
            voidcmd(std::string("EPRT |") + family + "|" + host + "|" + port + "|");
            return;
        } catch (const FtpPermError&) {
            if (!address.is_ipv4())
                throw;
            _eprt_refused = true;
        }
    }
    std::string h = host;
    for (char& c : h)
        if (c == '.')
            c = ',';
    const int p = address.port();
    voidcmd("PORT " + h + "," + std::to_string(p / 256) + "," + std::to_string(p % 256));
}

Socket Connection::transfer(const std::string& command)
{
    Socket data;
    std::optional<Listener> listener;
    if (_options.passive) {
        data = Socket::connect_to(passive_address(), _options.timeout_s);
    } else {
        listener.emplace(_control.local_address(), _options.timeout_s);
        send_port(listener->address());
    }
    std::string reply = sendcmd(command);
    // Some servers confirm the command before they announce the transfer.
    if (reply[0] == '2')
        reply = getresp();
    if (reply[0] != '1')
        throw FtpUnexpectedReply(reply);
    if (listener)
        data = listener->accept();
    if (_protected_data)
        data.start_tls(*_tls, _options.host, Socket::TlsRole::Data);
    return data;
}

void Connection::store_binary(const std::string& command, QIODevice& source, size_t block_size,
                              const BlockSent& on_block)
{
    voidcmd("TYPE I");
    Socket data = transfer(command);
    std::vector<char> block(block_size);
    for (;;) {
        const qint64 n = source.read(block.data(), qint64(block.size()));
        if (n < 0)
            throw FtpOsError("read local file: " + source.errorString().toStdString());
        if (n == 0)
            break;
        data.write_all(block.data(), size_t(n));
        if (on_block)
            on_block(size_t(n));
    }
    data.finish_tls();
    data.close();
    voidresp();
}

} // namespace kestrova::ftp
