#pragma once

// A slow network link on loopback, in user space (the kernel here has no
// netem): a TCP proxy on 127.0.0.1 that forwards every connection to a local
// port through a link of a given rate in each direction, every byte arriving
// a fixed delay after the link has sent it, and a new connection carrying
// nothing for one round trip, as its handshake would take.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::bench {

class ThrottledLink
{
public:
    using Clock = std::chrono::steady_clock;

    ThrottledLink(quint16 target_port, double bits_per_second, std::chrono::milliseconds one_way_delay);
    ~ThrottledLink();
    ThrottledLink(const ThrottledLink&) = delete;
    ThrottledLink& operator=(const ThrottledLink&) = delete;

    // Where to connect instead of the target.
    quint16 port() const { return _port; }
    // Connections accepted so far.
    int connections() const { return _connections; }

    // One direction of the link, shared by all connections: it sends one byte
    // after another at the link's rate.
    struct Line
    {
        std::mutex mutex;
        Clock::time_point free_at{};
    };

private:
    void _accept();
    void _connect(int client);

    quint16 _target_port;
    double _bytes_per_second;
    std::chrono::milliseconds _delay;
    int _listener = -1;
    quint16 _port = 0;
    std::atomic<bool> _closing{false};
    std::atomic<int> _connections{0};
    Line _up;
    Line _down;
    std::mutex _mutex;
    std::vector<int> _sockets;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

} // namespace kestrova::bench
