/*
 * Decides which peers may reach the receiver and how their addresses read. An IPv4 address carried
 * in IPv6 is first folded to plain IPv4, so one rule and one comparison serve both forms. The
 * check then tests the result against a fixed table of private and loopback subnets.
 */
#include "camera/peer_address.h"

#include <QPair>

#include <array>

namespace kestrova {

QHostAddress plain_address(const QHostAddress& address)
{
    bool is_v4 = false;
    const quint32 v4 = address.toIPv4Address(&is_v4);
    return is_v4 ? QHostAddress(v4) : address;
}

bool is_private_peer(const QHostAddress& given)
{
    static const std::array<QPair<QHostAddress, int>, 8> ranges = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
        QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
        QHostAddress::parseSubnet(QStringLiteral("fe80::/10")),
        QHostAddress::parseSubnet(QStringLiteral("::1/128")),
    };
    // A scope id (fe80::1%eth0) is not part of the address.
    QHostAddress address = plain_address(given);
    address.setScopeId(QString());
    for (const auto& range : ranges) {
        if (address.isInSubnet(range))
            return true;
    }
    return false;
}

} // namespace kestrova
