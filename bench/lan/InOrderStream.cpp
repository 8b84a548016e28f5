/*
 * Rebuilds one direction of a TCP connection from captured segments. The first SYN fixes where
 * byte 0 lies, and each later payload extends the in-order bytes, waits behind a gap or counts as
 * a duplicate. The SYN has to come first, since data seen before it is dropped.
 */
#include "lan/InOrderStream.h"

#include <algorithm>

namespace lan {

void InOrderStream::add(const Segment &segment)
{
    if (segment.syn) {
        if (!m_started) {
            m_started = true;
            m_isn = segment.seq + 1;
        }
        return;
    }
    if (!m_started || segment.payload.empty())
        return;
    // Streams here stay far below 4 GiB: the offset from the first byte does not wrap.
    const std::uint64_t begin = std::uint32_t(segment.seq - m_isn);
    take(segment.stampNs, begin, segment.payload);
}

void InOrderStream::take(std::int64_t stampNs, std::uint64_t begin, const std::string &payload)
{
    const std::uint64_t end = begin + payload.size();
    const std::uint64_t next = m_bytes.size();
    // Worked out before m_furthest moves on: with 100 bytes in order and [200, 300) held, a
    // segment [100, 200) begins below 300, so it fills the gap and yields one arrival [100, 300).
    const bool gapFilled = begin < m_furthest && end > next;
    m_furthest = std::max(m_furthest, end);
    if (end <= next) {
        ++m_duplicates;
        return;
    }
    if (begin > next) {
        m_outOfOrderAt.push_back(stampNs);
        std::string &held = m_held[begin];
        if (payload.size() > held.size())
            held = payload;
        return;
    }
    // Skips the next - begin bytes the stream already has, so an overlapping segment adds just its
    // tail.
    m_bytes.append(payload, std::size_t(next - begin), std::string::npos);
    bool released = false;
    for (auto it = m_held.begin(); it != m_held.end() && it->first <= m_bytes.size();) {
        const std::uint64_t heldEnd = it->first + it->second.size();
        if (heldEnd > m_bytes.size()) {
            m_bytes.append(it->second, std::size_t(m_bytes.size() - it->first), std::string::npos);
            released = true;
        }
        it = m_held.erase(it);
    }
    m_arrivals.push_back({ stampNs, next, m_bytes.size(), gapFilled, released });
}

} // namespace lan
