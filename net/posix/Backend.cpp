#include "net/Backend.h"

#include "net/SocketLimit.h"
#include "net/SteadyClock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// A segment larger than a jumbo frame's payload is no network's.
constexpr unsigned MaxNetworkFrame = 9000;
constexpr unsigned MaxNetworkSegment = MaxNetworkFrame - 52;

// Errors by which the peer or the network broke the connection off: the peer's end,
// not a failed call.
bool isBreak(int errnoCode)
{
    return errnoCode == ECONNRESET || errnoCode == ECONNABORTED || errnoCode == ETIMEDOUT
        || errnoCode == EPIPE || errnoCode == EHOSTUNREACH || errnoCode == ENETUNREACH;
}

bool isShortage(int errnoCode)
{
    return errnoCode == EMFILE || errnoCode == ENFILE || errnoCode == ENOBUFS
        || errnoCode == ENOMEM;
}

qint64 realtimeNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// When the kernel received the last of what one read took (SO_TIMESTAMPNS), on the
// steady clock; when it gave no time, now. Never later than now, never before `least`.
qint64 receivedAtNs(msghdr &message, qint64 least)
{
    const qint64 now = steadyNs();
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec received {};
        std::memcpy(&received, CMSG_DATA(c), sizeof received);
        const qint64 age
            = realtimeNs() - (qint64(received.tv_sec) * 1'000'000'000 + received.tv_nsec);
        return std::clamp(now - age, std::min(least, now), now);
    }
    return now;
}

// Descriptors are handed out lowest first: the lowest free one tells whether the next
// connection would be one of the last `reserve`.
bool descriptorToSpare(int listener, int reserve)
{
    const int lowest = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
    if (lowest < 0)
        return false;
    ::close(lowest);
    // Read now, not once: the limit may be lowered while hosting (prlimit, a container).
    rlimit limit {};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    return soft == RLIM_INFINITY || rlim_t(lowest) + rlim_t(reserve) < soft;
}

} // namespace

namespace backend {

// ---- Words

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

int noBufferSpaceCode()
{
    return ENOBUFS;
}

std::pair<int, QString> lookupFailure(int lookupCode, int systemCode)
{
    if (lookupCode == EAI_SYSTEM)
        return { systemCode, errorText(systemCode) };
    return { lookupCode, QString::fromLocal8Bit(gai_strerror(lookupCode)) };
}

// ---- A connected, non-blocking socket

void prepareConnected(SocketHandle socket)
{
    const int fd = int(socket);
    // Bytes are handed over as they are meant to travel; Nagle's wait for the peer's
    // acknowledgement would only hold them back and blur the gaps between them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Texts are told apart by when their bytes came: the kernel says when.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

qsizetype readableBytes(SocketHandle socket)
{
    int count = 0;
    if (::ioctl(int(socket), FIONREAD, &count) < 0)
        return 0;
    return count;
}

qsizetype unacknowledgedBytes(SocketHandle socket)
{
    int count = 0;
    if (::ioctl(int(socket), SIOCOUTQ, &count) < 0)
        return 0;
    return count;
}

qsizetype segmentBytes(SocketHandle socket)
{
    // TCP_INFO's receive MSS where it matches the one this end sends with (both follow
    // the path's MTU), else 0: a loopback's segments are whatever was written, and
    // before a full segment came the figure is a guess.
    tcp_info info {};
    socklen_t infoSize = sizeof info;
    return ::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0
            && info.tcpi_rcv_mss == info.tcpi_snd_mss && info.tcpi_rcv_mss <= MaxNetworkSegment
        ? info.tcpi_rcv_mss
        : 0;
}

LinkFigures linkFigures(SocketHandle socket)
{
    tcp_info info {};
    socklen_t infoSize = sizeof info;
    if (::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &infoSize) != 0)
        return {};
    // An older kernel fills less of it: what it leaves out is unknown, and stays 0.
    const auto filled = [infoSize](std::size_t end) { return infoSize >= end; };
    LinkFigures figures;
    figures.roundTripNs = qint64(info.tcpi_rtt) * 1000;
    figures.roundTripVariationNs = qint64(info.tcpi_rttvar) * 1000;
    figures.retransmitTimeoutNs = qint64(info.tcpi_rto) * 1000;
    figures.retransmissions = info.tcpi_total_retrans;
    // All ones until the first round trip was measured.
    if (filled(offsetof(tcp_info, tcpi_min_rtt) + sizeof info.tcpi_min_rtt)
        && info.tcpi_min_rtt != ~0U)
        figures.leastRoundTripNs = qint64(info.tcpi_min_rtt) * 1000;
    if (filled(offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes))
        figures.unsentBytes = info.tcpi_notsent_bytes;
    if (filled(offsetof(tcp_info, tcpi_rcv_ooopack) + sizeof info.tcpi_rcv_ooopack))
        figures.outOfOrderArrivals = info.tcpi_rcv_ooopack;
    // A loopback's path carries 64 KiB frames; its segments only look like a network's
    // when the peer's window is small.
    figures.sentSegmentBytes
        = info.tcpi_pmtu <= MaxNetworkFrame && info.tcpi_snd_mss <= MaxNetworkSegment
        ? info.tcpi_snd_mss
        : 0;
    return figures;
}

void setSendBufferBytes(SocketHandle socket, int bytes)
{
    // The kernel doubles it for its bookkeeping.
    ::setsockopt(int(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

Received receive(SocketHandle socket, char *buffer, qsizetype capacity, qint64 leastStampNs)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        iovec data { buffer, size_t(capacity) };
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(int(socket), &message, MSG_DONTWAIT);
        Received received;
        if (n > 0) {
            received.what = Received::What::Bytes;
            received.size = n;
            received.stampNs = receivedAtNs(message, leastStampNs);
        } else if (n == 0) {
            received.what = Received::What::End;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            received.what = Received::What::Nothing;
        } else {
            received.what = isBreak(errno) ? Received::What::End : Received::What::Failed;
            received.code = errno;
        }
        return received;
    }
}

bool isBrokenPipe(int sendCode)
{
    return sendCode == EPIPE;
}

void closeSocket(SocketHandle socket)
{
    ::close(int(socket));
}

// ---- Listening

Listening listenOn(quint16 port)
{
    Listening listening;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        listening.failure = { errno, "socket" };
        return listening;
    }
    const auto fail = [fd, &listening](const char *api) {
        listening.failure = { errno, api };
        ::close(fd);
        return listening;
    };
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return fail("setsockopt");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        return fail("bind");
    // A join storm must not overflow the queue of pending connections: a peer whose
    // handshake the kernel dropped may believe itself connected and wait forever.
    if (::listen(fd, SOMAXCONN) < 0)
        return fail("listen");
    listening.socket = fd;
    return listening;
}

quint16 localPort(SocketHandle listener)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(int(listener), reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin_port);
}

Accepted accept(SocketHandle listener, int reserve)
{
    const int fd = int(listener);
    Accepted accepted;
    int code = EMFILE;
    if (descriptorToSpare(fd, reserve)) {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int socket = ::accept4(
            fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            accepted.what = Accepted::What::Socket;
            accepted.socket = socket;
            if (length >= sizeof peer && peer.sin_family == AF_INET)
                accepted.peerIpv4 = ntohl(peer.sin_addr.s_addr);
            return accepted;
        }
        code = errno;
    } else {
        pollfd waiting { fd, POLLIN, 0 };
        if (::poll(&waiting, 1, 0) != 1)
            code = EAGAIN; // a shortage only matters to a client that waits
    }
    accepted.code = code;
    if (code == ECONNABORTED || code == EINTR || code == EPROTO)
        accepted.what = Accepted::What::Again;
    else if (code == EAGAIN || code == EWOULDBLOCK)
        accepted.what = Accepted::What::NoneWaiting;
    else if (isShortage(code))
        accepted.what = Accepted::What::Shortage;
    else
        accepted.what = Accepted::What::Failed;
    return accepted;
}

// ---- Connecting

Connecting connectTo(quint32 ipv4, quint16 port, const std::function<void(SocketHandle)> &watch)
{
    Connecting connecting;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        connecting.failure = { errno, "socket" };
        return connecting;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    connecting.socket = fd;
    watch(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        connecting.what = Connecting::What::Connected;
        return connecting;
    }
    const int code = errno;
    // EINTR: the attempt goes on in the kernel, just like EINPROGRESS.
    if (code == EINPROGRESS || code == EINTR) {
        connecting.what = Connecting::What::Pending;
        return connecting;
    }
    ::close(fd);
    connecting.socket = NoSocket;
    connecting.failure = { code, "connect" };
    return connecting;
}

int connectError(SocketHandle socket)
{
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &code, &length) < 0)
        code = errno;
    return code;
}

// ---- Looking up

Resolved resolve(const std::string &host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    Resolved resolved;
    resolved.lookupCode = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved.lookupCode == EAI_SYSTEM)
        resolved.systemCode = errno;
    if (resolved.lookupCode != 0)
        return resolved;
    resolved.lookupCode = EAI_NONAME;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            resolved.ipv4
                = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
            resolved.lookupCode = 0;
            break;
        }
    }
    ::freeaddrinfo(found);
    return resolved;
}

Resolved lookupFailedBySystem(int systemCode)
{
    return Resolved { 0, EAI_SYSTEM, systemCode };
}

// ---- Datagrams

Listening openDatagram(quint16 port, bool broadcast)
{
    Listening opened;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        opened.failure = { errno, "socket" };
        return opened;
    }
    const auto fail = [fd, &opened](const char *api) {
        opened.failure = { errno, api };
        ::close(fd);
        return opened;
    };
    const int on = 1;
    if (broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        return fail("setsockopt");
    // No SO_REUSEADDR: on Linux it would let two such sockets share the port, and the
    // second would take the first one's datagrams without either knowing.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        return fail("bind");
    opened.socket = fd;
    return opened;
}

void setReceiveBufferBytes(SocketHandle socket, int bytes)
{
    // The kernel doubles it for its bookkeeping, and keeps a least of its own.
    ::setsockopt(int(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int sendDatagram(SocketHandle socket, quint32 ipv4, quint16 port, const char *data, qsizetype size)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    for (;;) {
        if (::sendto(int(socket), data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr *>(&address), sizeof address)
            >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

ReceivedDatagram receiveDatagram(SocketHandle socket, char *buffer, qsizetype capacity)
{
    for (;;) {
        sockaddr_in from {};
        iovec data { buffer, size_t(capacity) };
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(int(socket), &message, MSG_DONTWAIT);
        ReceivedDatagram received;
        if (n >= 0) {
            received.what = ReceivedDatagram::What::Datagram;
            received.size = n;
            received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
            received.ipv4 = ntohl(from.sin_addr.s_addr);
            received.port = ntohs(from.sin_port);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) {
            received.what = ReceivedDatagram::What::Nothing;
        } else {
            received.what = ReceivedDatagram::What::Failed;
            received.code = errno;
        }
        return received;
    }
}

Interfaces interfaces()
{
    Interfaces found;
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) < 0) {
        found.failure = { errno, "getifaddrs" };
        return found;
    }
    for (const ifaddrs *entry = all; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        const auto ipv4 = [](const sockaddr *address) {
            return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
        };
        const unsigned flags = entry->ifa_flags;
        found.list.push_back(Interface { .ipv4 = ipv4(entry->ifa_addr),
            .netmask = ipv4(entry->ifa_netmask),
            .up = (flags & IFF_UP) && (flags & IFF_RUNNING),
            .broadcast = (flags & IFF_BROADCAST) != 0,
            .loopback = (flags & IFF_LOOPBACK) != 0,
            .pointToPoint = (flags & IFF_POINTOPOINT) != 0 });
    }
    ::freeifaddrs(all);
    return found;
}

} // namespace backend

void raiseSocketLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

SendResult sendSome(SocketHandle socket, const char *data, qsizetype size)
{
    SendResult result;
    while (result.sent < size) {
        const ssize_t n = ::send(int(socket), data + result.sent, size_t(size - result.sent),
            MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            result.sent += n;
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                result.error = errno;
            break;
        }
    }
    return result;
}

} // namespace net
