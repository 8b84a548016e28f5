/*
 * Stores -1 before closing, so a second reset does nothing.
 */
#include "peer/Fd.h"

#include <unistd.h>

namespace peer {

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

} // namespace peer
