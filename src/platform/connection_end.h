#pragma once

#include <QtGlobal>

namespace kestrova {

// How a TCP connection ended, asked after the socket object that owned it has
// closed its own handle: a socket library may read a reset (RST) as an
// ordinary close (Qt does), and a receiver must not take a file whose sender
// broke off for one that was sent whole.
class ConnectionEnd
{
public:
    // Keeps a second handle on the connected socket `descriptor`.
    explicit ConnectionEnd(qintptr descriptor);
    ~ConnectionEnd();
    ConnectionEnd(const ConnectionEnd&) = delete;
    ConnectionEnd& operator=(const ConnectionEnd&) = delete;

    enum class How {
        Open,    // neither side has closed
        Closed,  // the peer closed its side (FIN)
        Reset,   // the connection was reset or is gone
        Unknown, // the system cannot tell
    };
    How how() const;
    // Lets go of the second handle (the connection then closes for good).
    void release();

private:
    qintptr _descriptor = -1;
};

} // namespace kestrova
