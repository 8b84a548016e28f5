/*
 * Takes a bound loopback socket and prints its port; an invalid descriptor or a port of 0 ends the
 * process.
 */
#include "loadgen/FreePort.h"

#include "loadgen/Die.h"
#include "peer/Loopback.h"

#include <cstdio>

namespace loadgen {

int printFreePort()
{
    const peer::Fd fd = peer::boundLoopback();
    const unsigned port = fd.valid() ? peer::localPort(fd.get()) : 0;
    if (port == 0)
        die("freeport");
    std::printf("%u\n", port);
    return 0;
}

} // namespace loadgen
