#include "net/Broadcasts.h"

namespace net {

QList<quint32> broadcastAddresses(const std::vector<backend::Interface> &interfaces)
{
    QList<quint32> addresses;
    for (const backend::Interface &interface : interfaces) {
        if (!interface.up || !interface.broadcast || interface.loopback || interface.pointToPoint)
            continue;
        // 127/8 is the machine's own, whatever the interface says of itself.
        if (interface.ipv4 == 0 || (interface.ipv4 >> 24) == 127)
            continue;
        const quint32 hostBits = ~interface.netmask;
        // A /0 would be every network there is.
        if (hostBits < 3 || interface.netmask == 0)
            continue;
        const quint32 address = (interface.ipv4 & interface.netmask) | hostBits;
        if (!addresses.contains(address))
            addresses.append(address);
        if (addresses.size() == MaxBroadcastNetworks)
            break;
    }
    return addresses;
}

} // namespace net
