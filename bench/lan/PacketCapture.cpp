/*
 * Watches one interface through a packet socket and turns its IPv4 TCP packets into Segment
 * records. The constructor opens, stamps and binds the socket, and gives up the descriptor if a
 * step fails, so valid must be asked before reading. readWaiting then empties the queue into the
 * caller's vector, keeping packets of the wanted port that carry data or a SYN, while drops sums
 * what the kernel could not queue.
 */
#include "lan/PacketCapture.h"

#include <arpa/inet.h>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>

namespace lan {

PacketCapture::PacketCapture(const char *interface)
    // Every protocol: a socket for IPv4 alone is not shown what the host sends.
    : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL)))
{
    if (!m_fd.valid())
        return;
    const unsigned index = ::if_nametoindex(interface);
    sockaddr_ll address {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = int(index);
    const int on = 1;
    // Room for seconds of a crowd's traffic: a packet the capture misses is a text it
    // cannot judge.
    const int room = 64 * 1024 * 1024;
    // Index 0 means the name was not found, and binding to it would take in every interface.
    // SO_RCVBUFFORCE passes the system's limit on buffer sizes but needs CAP_NET_ADMIN, so without
    // that right the capture is invalid.
    if (index == 0 || ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0
        || ::setsockopt(m_fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0
        || ::bind(m_fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        m_fd.reset();
}

void PacketCapture::readWaiting(std::uint16_t port, std::vector<Segment> &into)
{
    // A sender's offload hands the device up to 64 KiB in one packet.
    static thread_local std::vector<unsigned char> buffer(1 << 17);
    for (;;) {
        sockaddr_ll from {};
        iovec io { buffer.data(), buffer.size() };
        // The CMSG macros read cmsghdr structures straight from this array, so it needs their
        // alignment.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // SOCK_DGRAM has taken the link header off, so the data starts at the IP header. With
        // MSG_TRUNC the result is the packet's real length even when the buffer held less, hence
        // the clamp below.
        const ssize_t n = ::recvmsg(m_fd.get(), &msg, MSG_DONTWAIT | MSG_TRUNC);
        // An empty queue ends the loop here, and so does an error.
        if (n < 0)
            return;
        const std::size_t size = std::min<std::size_t>(std::size_t(n), buffer.size());
        if (from.sll_protocol != htons(ETH_P_IP) || size < sizeof(iphdr))
            continue;
        iphdr ip;
        std::memcpy(&ip, buffer.data(), sizeof ip);
        // The header length counts 32-bit words: 5 means 20 bytes, and options make it more.
        const std::size_t ipBytes = std::size_t(ip.ihl) * 4;
        if (ip.version != 4 || ip.protocol != IPPROTO_TCP || size < ipBytes + sizeof(tcphdr))
            continue;
        tcphdr tcp;
        std::memcpy(&tcp, buffer.data() + ipBytes, sizeof tcp);
        const std::uint16_t srcPort = ntohs(tcp.source);
        const std::uint16_t dstPort = ntohs(tcp.dest);
        if (srcPort != port && dstPort != port)
            continue;
        const std::size_t headers = ipBytes + std::size_t(tcp.doff) * 4;
        // An offloaded packet's length field may be 0: the capture's length holds then.
        std::size_t total = ntohs(ip.tot_len);
        // The IP length also cuts off link padding: a 40-byte acknowledgement padded to 46 bytes
        // has a total of 40, so the padding is not taken for payload.
        if (total == 0 || total > size)
            total = size;
        Segment s;
        // Without a timestamp message the stamp stays 0.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts {};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                s.stampNs = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            }
        s.outgoing = from.sll_pkttype == PACKET_OUTGOING;
        s.srcAddr = ip.saddr;
        s.dstAddr = ip.daddr;
        s.srcPort = srcPort;
        s.dstPort = dstPort;
        s.seq = ntohl(tcp.seq);
        s.syn = tcp.syn;
        s.fin = tcp.fin;
        s.rst = tcp.rst;
        if (total > headers)
            s.payload.assign(
                reinterpret_cast<const char *>(buffer.data()) + headers, total - headers);
        // Bare acknowledgements say nothing of the texts.
        if (s.payload.empty() && !s.syn)
            continue;
        into.push_back(std::move(s));
    }
}

// The sum lives in the object, so this may be called at any time; if the read fails, the sum so
// far is returned.
unsigned PacketCapture::drops()
{
    tpacket_stats stats {};
    socklen_t length = sizeof stats;
    if (::getsockopt(m_fd.get(), SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
        m_drops += stats.tp_drops; // the kernel resets them at every read
    return m_drops;
}

} // namespace lan
