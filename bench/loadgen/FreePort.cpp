/*
 * Prints one free port alone on stdout, or ends through die when none is found.
 */
#include "loadgen/FreePort.h"

#include "loadgen/Die.h"
#include "peer/Loopback.h"

#include <cstdio>

namespace loadgen {

int printFreePort()
{
    const unsigned port = peer::freePort();
    if (port == 0)
        die("freeport");
    std::printf("%u\n", port);
    return 0;
}

} // namespace loadgen
