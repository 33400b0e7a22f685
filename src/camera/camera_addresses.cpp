/*
 * Lists the IPv4 addresses that `is_private_peer` accepts on the machine's interfaces that are up,
 * running and not loopback, each with its interface's name. With a bind address, the list narrows
 * to that one address.
 */
#include "camera/camera_addresses.h"

#include "camera/peer_address.h"

#include <QNetworkInterface>

namespace kestrova {

QVector<CameraAddress> camera_addresses(const QString& bind_address)
{
    QVector<CameraAddress> found;
    const QHostAddress bound(bind_address);
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // Skips interfaces that are down, not running, or loopback.
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = plain_address(entry.ip());
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() ||
                !is_private_peer(address))
                continue;
            // With a bind address set, only addresses equal to it are kept.
            if (!bind_address.isEmpty() && address != plain_address(bound))
                continue;
            found.append({address.toString(), interface.humanReadableName()});
        }
    }
    // A bind address on no listed interface is still returned alone, with an empty interface name,
    // if it parses and is not loopback. It skips the IPv4 and private checks.
    if (found.isEmpty() && !bind_address.isEmpty() && !bound.isNull() && !bound.isLoopback())
        found.append({plain_address(bound).toString(), QString()});
    return found;
}

} // namespace kestrova
