#pragma once

#include <QString>
#include <QVector>

namespace kestrova {

// An address of this machine to type into a camera, and the interface that
// has it ("wlan0", "Ethernet"), so the photographer can tell them apart.
struct CameraAddress
{
    QString address;
    QString interface_name;
};

// Where a camera on the local network reaches the receiver: the private IPv4
// addresses (see peer_address.h) of the interfaces that are up, loopback left
// out, in the system's order (camera menus take IPv4). When the receiver
// listens on one address only, that address alone.
QVector<CameraAddress> camera_addresses(const QString& bind_address = QString());

} // namespace kestrova
