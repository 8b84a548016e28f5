/*
 * Keeps event times in a ring, where the slot to overwrite next holds the oldest time once all are
 * filled.
 */
#include "server/RateLimit.h"

#include <algorithm>

namespace server {

RateLimit::RateLimit(int most, qint64 windowNs)
    : m_windowNs(windowNs)
    , m_times(size_t(std::max(most, 1)))
{ }

qint64 RateLimit::nextFreeNs(qint64 nowNs) const
{
    if (m_count < m_times.size())
        return nowNs;
    return std::max(nowNs, m_times[m_next] + m_windowNs);
}

bool RateLimit::take(qint64 nowNs)
{
    if (nextFreeNs(nowNs) > nowNs)
        return false;
    m_times[m_next] = nowNs;
    m_next = (m_next + 1) % m_times.size();
    m_count = std::min(m_count + 1, m_times.size());
    return true;
}

// The old times stay, but nextFreeNs() reads none until the ring is full again.
void RateLimit::reset()
{
    m_next = 0;
    m_count = 0;
}

} // namespace server
