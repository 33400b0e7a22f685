#pragma once

#include <QHostAddress>

#include <functional>

namespace kestrova {

// Whether a peer may talk to the receiver at all: cameras sit on the same
// local network, so only loopback and the private ranges are let in
// (10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7, fe80::/10, 127/8, ::1;
// an IPv4 address carried in IPv6 counts as itself).
bool is_private_peer(const QHostAddress& address);

// The receiver asks this of every peer; tests put in one that makes a loopback
// peer count as public.
using PeerPolicy = std::function<bool(const QHostAddress& address)>;

// The address as a person reads it: an IPv4 address carried in IPv6 as plain IPv4.
QHostAddress plain_address(const QHostAddress& address);

} // namespace kestrova
