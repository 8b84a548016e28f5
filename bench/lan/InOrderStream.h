#pragma once

// One direction of a TCP connection as the receiving socket sees it: the bytes in
// order, and when each became readable. A segment that arrives after a gap waits in
// the kernel until the gap is filled; the bytes it carried become readable only then,
// with the segment that filled it.

#include "lan/PacketCapture.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lan {

// Bytes [begin, end) of the stream became readable at stampNs.
struct Arrival
{
    std::int64_t stampNs = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // The segment that brought them filled a gap (a retransmission, or one that the
    // link let others overtake).
    bool filledGap = false;
    // Bytes that had come earlier were held back until now, behind that gap.
    bool releasedHeld = false;
};

class InOrderStream
{
public:
    // A segment of this direction, in the order the receiver's interface had them.
    void add(const Segment &segment);

    const std::string &bytes() const { return m_bytes; }
    const std::vector<Arrival> &arrivals() const { return m_arrivals; }
    bool started() const { return m_started; }
    // Segments that carried nothing new (sent again, or already covered).
    std::uint64_t duplicates() const { return m_duplicates; }
    // When a segment came after a gap: the receiving kernel counts it out of order
    // (TCP_INFO's tcpi_rcv_ooopack), which is how the program's reader learns of a loss.
    const std::vector<std::int64_t> &outOfOrderAt() const { return m_outOfOrderAt; }

private:
    void take(std::int64_t stampNs, std::uint64_t begin, const std::string &payload);

    bool m_started = false;
    std::uint32_t m_isn = 0; // the sequence number of byte 0
    std::uint64_t m_furthest = 0; // the end of the furthest byte seen
    std::string m_bytes;
    std::map<std::uint64_t, std::string> m_held; // out of order, by begin
    std::vector<Arrival> m_arrivals;
    std::uint64_t m_duplicates = 0;
    std::vector<std::int64_t> m_outOfOrderAt;
};

} // namespace lan
