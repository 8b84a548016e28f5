#pragma once

#include "net/Backend.h"

#include <QList>
#include <vector>

namespace net {

// At most this many networks are asked at once: a query goes to each, and a machine
// with many virtual bridges should still send only a few.
inline constexpr qsizetype MaxBroadcastNetworks = 16;

// The broadcast addresses of the local networks that have broadcasts, in the order of
// the interfaces and each once: the network's address with every host bit set. Left out
// are interfaces that are down, loopback and point-to-point links (a tunnel has no one
// to ask), and networks of one or two addresses (/31, /32), which have no broadcast
// address.
QList<quint32> broadcastAddresses(const std::vector<backend::Interface> &interfaces);

} // namespace net
