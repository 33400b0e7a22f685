/*
 * Emulates a slow link in user space. An acceptor thread takes each loopback client, opens a
 * matching connection to the target and starts four threads: a reader and a deliverer for each
 * direction. Each reader stamps every chunk with the time it finishes crossing its direction's
 * Line, which all connections share, plus the one-way delay, and queues it in a per-connection
 * Flight. The deliverer sleeps until that time, then writes the chunk on. The destructor stops the
 * acceptor, shuts every socket so blocked threads return, joins them and closes the sockets.
 */
#include "throttled_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace kestrova::bench {

namespace {

using Clock = ThrottledLink::Clock;

// Bytes a direction holds between what it has read and what it has delivered:
// about a router's buffer; the sender waits when it is full.
constexpr std::size_t QUEUE_LIMIT = 256 * 1024;
// The largest read; each chunk is timed on the line as one unit.
constexpr std::size_t CHUNK = 8 * 1024;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "throttled link: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void no_delay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Chunks on their way through one direction, each with the time it arrives.
class Flight
{
public:
    // Blocks while QUEUE_LIMIT bytes are queued, which stalls the reader and so the sending peer;
    // after end() it stops blocking.
    void push(std::vector<char> bytes, Clock::time_point arrives)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _room.wait(lock, [&] { return _bytes < QUEUE_LIMIT || _ended; });
        _bytes += bytes.size();
        _chunks.push_back({std::move(bytes), arrives});
        _ready.notify_all();
    }

    // The next chunk, once it has arrived; an empty one when the sender is done.
    std::vector<char> pop()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _ready.wait(lock, [&] { return !_chunks.empty() || _ended; });
        // After end(), queued chunks still drain, and an empty vector means nothing is left, since
        // readers never push empty chunks.
        if (_chunks.empty())
            return {};
        const Clock::time_point arrives = _chunks.front().arrives;
        // The lock is dropped while sleeping so that push can go on. Only one thread pops each
        // Flight, so the front is unchanged after relocking.
        lock.unlock();
        std::this_thread::sleep_until(arrives);
        lock.lock();
        std::vector<char> bytes = std::move(_chunks.front().bytes);
        _chunks.pop_front();
        _bytes -= bytes.size();
        _room.notify_all();
        return bytes;
    }

    // Wakes both waits, so a reader waiting for room and a deliverer waiting for data both go on.
    void end()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _ended = true;
        _ready.notify_all();
        _room.notify_all();
    }

private:
    struct Chunk
    {
        std::vector<char> bytes;
        Clock::time_point arrives;
    };
    std::mutex _mutex;
    std::condition_variable _ready;
    std::condition_variable _room;
    std::deque<Chunk> _chunks;
    std::size_t _bytes = 0;
    bool _ended = false;
};

// Reads what `from` sends and puts it on the line: it leaves once the line is
// free and has sent it, and arrives `delay` later.
void send_side(int from, ThrottledLink::Line& line, double bytes_per_second, std::chrono::milliseconds delay,
               Flight& flight, std::chrono::milliseconds wait_first)
{
    // Holds the first read back; for the upward direction this is twice the delay, for the
    // handshake.
    std::this_thread::sleep_for(wait_first);
    std::vector<char> buffer(CHUNK);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        Clock::time_point sent;
        {
            std::lock_guard<std::mutex> lock(line.mutex);
            // For example, 8192 bytes at 10 Mbit/s (1.25 MB/s) take about 6.6 ms.
            const auto transfer = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(double(n) / bytes_per_second));
            // A chunk starts at the later of now and free_at, so concurrent connections take turns
            // on one direction's rate rather than each getting the full rate.
            line.free_at = std::max(line.free_at, Clock::now()) + transfer;
            sent = line.free_at;
        }
        flight.push(std::vector<char>(buffer.begin(), buffer.begin() + n), sent + delay);
    }
    flight.end();
}

// After the last chunk, it half-closes `to`, passing on end of stream while the other direction
// stays open.
void deliver_side(int to, Flight& flight)
{
    for (;;) {
        const std::vector<char> bytes = flight.pop();
        if (bytes.empty())
            break;
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into a failed send rather than SIGPIPE.
            const ssize_t n = ::send(to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                flight.end(); // the sender goes on reading, into nowhere
                return;
            }
            done += std::size_t(n);
        }
    }
    ::shutdown(to, SHUT_WR);
}

} // namespace

ThrottledLink::ThrottledLink(quint16 target_port, double bits_per_second, std::chrono::milliseconds one_way_delay)
    : _target_port(target_port)
    , _bytes_per_second(bits_per_second / 8.0)
    , _delay(one_way_delay)
{
    // Port 0 stays in the address, so the kernel picks a free port, which getsockname reads back.
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(_listener, 64) != 0)
        fail("listen");
    socklen_t size = sizeof address;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size);
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this] { _accept(); });
}

ThrottledLink::~ThrottledLink()
{
    // Set before shutdown, so the acceptor returns when accept fails instead of retrying.
    _closing = true;
    ::shutdown(_listener, SHUT_RDWR);
    _acceptor.join();
    {
        // After shutdown, reads return 0 and sends fail, so every reader and deliverer ends and
        // can be joined.
        std::lock_guard<std::mutex> lock(_mutex);
        for (const int fd : _sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : _threads)
        t.join();
    // Closed only after joining, so no thread is still using a descriptor once it is closed.
    for (const int fd : _sockets)
        ::close(fd);
    ::close(_listener);
}

void ThrottledLink::_accept()
{
    while (!_closing) {
        const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (_closing)
                return;
            continue;
        }
        // Counted before the target connect, so a connection that never reaches the target still
        // counts.
        ++_connections;
        _connect(client);
    }
}

void ThrottledLink::_connect(int client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(_target_port);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (server >= 0)
            ::close(server);
        return;
    }
    // Nagle is off on both legs so that small writes follow the emulated timing alone.
    no_delay(client);
    no_delay(server);
    // Each Flight is shared by the two threads of its direction and lives as long as either does.
    auto up = std::make_shared<Flight>();
    auto down = std::make_shared<Flight>();
    const double rate = _bytes_per_second;
    const auto delay = _delay;
    // _mutex guards _sockets and _threads while the acceptor appends to them.
    std::lock_guard<std::mutex> lock(_mutex);
    _sockets.push_back(client);
    _sockets.push_back(server);
    // The request waits one round trip: the handshake the client made with
    // the proxy in no time would have crossed the link.
    _threads.emplace_back([this, client, rate, delay, up] { send_side(client, _up, rate, delay, *up, 2 * delay); });
    _threads.emplace_back([server, up] { deliver_side(server, *up); });
    // No extra wait going down: the server answers only after the request, which has already
    // waited.
    _threads.emplace_back([this, server, rate, delay, down] {
        send_side(server, _down, rate, delay, *down, std::chrono::milliseconds(0));
    });
    _threads.emplace_back([client, down] { deliver_side(client, *down); });
}

} // namespace kestrova::bench
