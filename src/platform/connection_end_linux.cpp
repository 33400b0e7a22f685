/*
 * Tells how a TCP connection ended on Linux through a duplicate of its socket descriptor, which
 * keeps the connection alive after its owner closes its own handle. how() asks the kernel for
 * TCP_INFO and maps the state it reports onto How.
 */
#include "platform/connection_end.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {

// A negative descriptor or a failed dup leaves -1, and how() then answers Unknown.
ConnectionEnd::ConnectionEnd(qintptr descriptor)
    : _descriptor(descriptor >= 0 ? ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0) : -1)
{}

ConnectionEnd::~ConnectionEnd()
{
    release();
}

void ConnectionEnd::release()
{
    if (_descriptor >= 0)
        ::close(int(_descriptor));
    // Resetting to -1 makes a second call, such as the one from the destructor, do nothing.
    _descriptor = -1;
}

ConnectionEnd::How ConnectionEnd::how() const
{
    if (_descriptor < 0)
        return How::Unknown;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(int(_descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return How::Unknown;
    switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
        return How::Open;
    // The peer's FIN came; this side has not closed (this handle keeps it open).
    case TCP_CLOSE_WAIT:
        return How::Closed;
    case TCP_CLOSE:
        return How::Reset;
    // Other states, such as the FIN_WAIT ones, are not mapped.
    default:
        return How::Unknown;
    }
}

} // namespace kestrova
