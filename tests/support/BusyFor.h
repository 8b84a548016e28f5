#pragma once

#include "net/SteadyClock.h"

#include <QtGlobal>

namespace support {

// Keeps the calling thread busy, its event loop not run: as a thread busy painting or
// relaying would be.
inline void busyFor(qint64 ns)
{
    const qint64 until = net::steadyNs() + ns;
    while (net::steadyNs() < until) { }
}

} // namespace support
