#pragma once

// What one host's interface carries, packet by packet, with the kernel's time of each:
// the receive time of what comes in (the time a socket there would be given), the
// time it went to the device for what goes out. IPv4 TCP only.

#include "peer/Fd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lan {

struct Segment
{
    std::int64_t stampNs = 0; // CLOCK_REALTIME
    bool outgoing = false;
    std::uint32_t srcAddr = 0; // network order, as on the wire
    std::uint32_t dstAddr = 0;
    std::uint16_t srcPort = 0; // host order
    std::uint16_t dstPort = 0;
    std::uint32_t seq = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    std::string payload;
};

class PacketCapture
{
public:
    // On the interface of that name in the calling thread's namespace; invalid on failure
    // (errno says why).
    explicit PacketCapture(const char *interface);

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    // Appends every TCP segment waiting now, without blocking, from or to `port`.
    void readWaiting(std::uint16_t port, std::vector<Segment> &into);
    // Packets the kernel dropped for want of room in the capture's buffer, so far.
    unsigned drops();

private:
    peer::Fd m_fd;
    unsigned m_drops = 0;
};

} // namespace lan
