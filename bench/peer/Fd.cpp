/*
 * Empties the Fd before closing its socket, so a second reset does nothing.
 */
#include "peer/Fd.h"

#include "peer/Loopback.h"

namespace peer {

void Fd::reset()
{
    if (m_fd >= 0)
        closeSocket(std::exchange(m_fd, -1));
}

} // namespace peer
