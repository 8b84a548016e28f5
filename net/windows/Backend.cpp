#include "net/Backend.h"

#include "net/SocketLimit.h"
#include "net/SteadyClock.h"
#include "net/windows/Winsock.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <mutex>
#include <vector>
#include <windows.h>
#include <ws2tcpip.h>

namespace net {

namespace winsock {

void start()
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data {};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET openStream()
{
    start();
    // Not inherited: a program the chat starts must not keep its connections open.
    const SOCKET socket
        = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return socket;
    if (!setNonBlocking(socket)) {
        const int code = ::WSAGetLastError();
        ::closesocket(socket);
        ::WSASetLastError(code);
        return INVALID_SOCKET;
    }
    return socket;
}

bool setNonBlocking(SOCKET socket)
{
    u_long on = 1;
    return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

} // namespace winsock

namespace {

using winsock::native;

// A segment larger than a jumbo frame's payload is no network's.
constexpr unsigned MaxNetworkSegment = 9000 - 52;

// Errors by which the peer or the network broke the connection off: the peer's end,
// not a failed call.
bool isBreak(int code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAETIMEDOUT
        || code == WSAENETRESET || code == WSAEHOSTUNREACH || code == WSAENETUNREACH;
}

bool isShortage(int code)
{
    return code == WSAEMFILE || code == WSAENOBUFS || code == WSA_NOT_ENOUGH_MEMORY;
}

// How a stream that recv() found at its end ended: 0 in order, else the code that broke
// it off. Windows' recv() fails with the reset itself; Wine's finds the end of the stream
// either way, and only a poll still tells a reset (POLLERR) from an orderly close.
int endCode(SocketHandle socket)
{
    WSAPOLLFD polled { native(socket), POLLRDNORM, 0 };
    return ::WSAPoll(&polled, 1, 0) == 1 && (polled.revents & POLLERR) ? WSAECONNRESET : 0;
}

// The names of the codes a socket call gives, for a system that has no words for one
// (Wine knows few of them).
struct NamedCode
{
    int code;
    const char *name;
};
#define MULTICHAT_NAMED(code)                                                                      \
    NamedCode                                                                                      \
    {                                                                                              \
        code, #code                                                                                \
    }
constexpr NamedCode NamedCodes[] = {
    MULTICHAT_NAMED(WSAEINTR),
    MULTICHAT_NAMED(WSAEBADF),
    MULTICHAT_NAMED(WSAEACCES),
    MULTICHAT_NAMED(WSAEFAULT),
    MULTICHAT_NAMED(WSAEINVAL),
    MULTICHAT_NAMED(WSAEMFILE),
    MULTICHAT_NAMED(WSAEWOULDBLOCK),
    MULTICHAT_NAMED(WSAEINPROGRESS),
    MULTICHAT_NAMED(WSAEALREADY),
    MULTICHAT_NAMED(WSAENOTSOCK),
    MULTICHAT_NAMED(WSAEDESTADDRREQ),
    MULTICHAT_NAMED(WSAEMSGSIZE),
    MULTICHAT_NAMED(WSAEPROTOTYPE),
    MULTICHAT_NAMED(WSAENOPROTOOPT),
    MULTICHAT_NAMED(WSAEPROTONOSUPPORT),
    MULTICHAT_NAMED(WSAESOCKTNOSUPPORT),
    MULTICHAT_NAMED(WSAEOPNOTSUPP),
    MULTICHAT_NAMED(WSAEPFNOSUPPORT),
    MULTICHAT_NAMED(WSAEAFNOSUPPORT),
    MULTICHAT_NAMED(WSAEADDRINUSE),
    MULTICHAT_NAMED(WSAEADDRNOTAVAIL),
    MULTICHAT_NAMED(WSAENETDOWN),
    MULTICHAT_NAMED(WSAENETUNREACH),
    MULTICHAT_NAMED(WSAENETRESET),
    MULTICHAT_NAMED(WSAECONNABORTED),
    MULTICHAT_NAMED(WSAECONNRESET),
    MULTICHAT_NAMED(WSAENOBUFS),
    MULTICHAT_NAMED(WSAEISCONN),
    MULTICHAT_NAMED(WSAENOTCONN),
    MULTICHAT_NAMED(WSAESHUTDOWN),
    MULTICHAT_NAMED(WSAETIMEDOUT),
    MULTICHAT_NAMED(WSAECONNREFUSED),
    MULTICHAT_NAMED(WSAEHOSTDOWN),
    MULTICHAT_NAMED(WSAEHOSTUNREACH),
    MULTICHAT_NAMED(WSASYSNOTREADY),
    MULTICHAT_NAMED(WSAVERNOTSUPPORTED),
    MULTICHAT_NAMED(WSANOTINITIALISED),
    MULTICHAT_NAMED(WSAHOST_NOT_FOUND),
    MULTICHAT_NAMED(WSATRY_AGAIN),
    MULTICHAT_NAMED(WSANO_RECOVERY),
    MULTICHAT_NAMED(WSANO_DATA),
};
#undef MULTICHAT_NAMED

// The TCP connection's state as the system keeps it (Windows 10 1703 and later); false
// where the system does not tell, as under Wine, which is then not asked again.
bool tcpInfo(SocketHandle socket, TCP_INFO_v0 &info)
{
    static std::atomic<bool> unsupported { false };
    if (unsupported.load(std::memory_order_relaxed))
        return false;
    DWORD version = 0;
    DWORD size = 0;
    if (::WSAIoctl(native(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info,
            &size, nullptr, nullptr)
        == 0)
        return true;
    const int code = ::WSAGetLastError();
    if (code == WSAEOPNOTSUPP || code == WSAEINVAL)
        unsupported.store(true, std::memory_order_relaxed);
    return false;
}

} // namespace

namespace backend {

// ---- Words

QString errorText(int code)
{
    // In the user's language, as the system words it; without the line break and the full
    // stop that end it, so that it reads as the strerror() of other platforms does.
    wchar_t *words = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&words), 0, nullptr);
    QString text;
    if (length > 0 && words)
        text = QString::fromWCharArray(words, int(length)).trimmed();
    if (words)
        ::LocalFree(words);
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        return text;
    for (const NamedCode &named : NamedCodes) {
        if (named.code == code)
            return QString::fromLatin1(named.name);
    }
    return QStringLiteral("Unknown error");
}

int noBufferSpaceCode()
{
    return WSAENOBUFS;
}

std::pair<int, QString> lookupFailure(int lookupCode, int /*systemCode*/)
{
    // getaddrinfo() fails with Winsock's own codes, whatever the cause.
    return { lookupCode, errorText(lookupCode) };
}

// ---- A connected, non-blocking socket

void prepareConnected(SocketHandle socket)
{
    // Bytes are handed over as they are meant to travel; Nagle's wait for the peer's
    // acknowledgement would only hold them back and blur the gaps between them. Windows
    // gives no receive time: arrivals are stamped as the reading thread reads them.
    const BOOL on = TRUE;
    ::setsockopt(
        native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

qsizetype readableBytes(SocketHandle socket)
{
    u_long count = 0;
    if (::ioctlsocket(native(socket), FIONREAD, &count) != 0)
        return 0;
    return qsizetype(count);
}

qsizetype unacknowledgedBytes(SocketHandle socket)
{
    // What the peer has not acknowledged of what was sent; without SIO_TCP_INFO, 0, and a
    // send budget counts what the program queued. The ideal send backlog
    // (SIO_IDEAL_SEND_BACKLOG_QUERY) is no stand-in: it says what the system would like
    // queued, not what it holds.
    TCP_INFO_v0 info {};
    return tcpInfo(socket, info) ? qsizetype(info.BytesInFlight) : 0;
}

qsizetype segmentBytes(SocketHandle socket)
{
    // The connection's segment size, which both ends settle on from the path's MTU; 0 on
    // a loopback, whose segments are whatever was written, and where the system does not
    // tell.
    TCP_INFO_v0 info {};
    return tcpInfo(socket, info) && info.Mss <= MaxNetworkSegment ? qsizetype(info.Mss) : 0;
}

LinkFigures linkFigures(SocketHandle socket)
{
    // TCP_INFO_v0 gives the round trip and its least, the segment size and the bytes
    // sent again; not the deviation, the time-out, the bytes not yet sent, nor the
    // peer's segments after a gap (its reordered bytes say neither which way nor how
    // many segments): those stay 0.
    TCP_INFO_v0 info {};
    if (!tcpInfo(socket, info))
        return {};
    LinkFigures figures;
    figures.roundTripNs = qint64(info.RttUs) * 1000;
    figures.leastRoundTripNs = info.MinRttUs != ~ULONG(0) ? qint64(info.MinRttUs) * 1000 : 0;
    // Segments, as the other platforms count them: the bytes sent again, a segment's
    // worth at a time.
    if (info.Mss > 0)
        figures.retransmissions = qint64((info.BytesRetrans + info.Mss - 1) / info.Mss);
    // A loopback's segment is 65495 bytes: no network's.
    figures.sentSegmentBytes = info.Mss <= MaxNetworkSegment ? qsizetype(info.Mss) : 0;
    return figures;
}

void setSendBufferBytes(SocketHandle socket, int bytes)
{
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes),
        sizeof bytes);
}

Received receive(SocketHandle socket, char *buffer, qsizetype capacity, qint64 leastStampNs)
{
    for (;;) {
        const int n
            = ::recv(native(socket), buffer, int(std::min<qsizetype>(capacity, INT_MAX)), 0);
        Received received;
        if (n > 0) {
            received.what = Received::What::Bytes;
            received.size = n;
            received.stampNs = std::max(steadyNs(), leastStampNs);
            return received;
        }
        if (n == 0) {
            received.what = Received::What::End;
            received.code = endCode(socket);
            return received;
        }
        const int code = ::WSAGetLastError();
        if (code == WSAEINTR)
            continue;
        if (code == WSAEWOULDBLOCK) {
            received.what = Received::What::Nothing;
        } else {
            received.what = isBreak(code) ? Received::What::End : Received::What::Failed;
            received.code = code;
        }
        return received;
    }
}

bool isBrokenPipe(int sendCode)
{
    // Windows' word for a send on a connection whose end was already read.
    return sendCode == WSAESHUTDOWN;
}

void closeSocket(SocketHandle socket)
{
    ::closesocket(native(socket));
}

// ---- Listening

Listening listenOn(quint16 port)
{
    Listening listening;
    const SOCKET socket = winsock::openStream();
    if (socket == INVALID_SOCKET) {
        listening.failure = { ::WSAGetLastError(), "socket" };
        return listening;
    }
    const auto fail = [socket, &listening](const char *api) {
        listening.failure = { ::WSAGetLastError(), api };
        ::closesocket(socket);
        return listening;
    };
    // No SO_REUSEADDR: on Windows it would let another program bind the same port and
    // take the chat's connections; leaving it unset already lets a host listen again
    // while its old connections wait out their close.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail("bind");
    // A join storm must not overflow the queue of pending connections: a peer whose
    // handshake was dropped may believe itself connected and wait forever.
    if (::listen(socket, SOMAXCONN) != 0)
        return fail("listen");
    listening.socket = SocketHandle(socket);
    return listening;
}

quint16 localPort(SocketHandle listener)
{
    sockaddr_in address {};
    int length = sizeof address;
    if (::getsockname(native(listener), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Accepted accept(SocketHandle listener, int /*reserve*/)
{
    // Windows sets no limit on the sockets a process holds: there is no reserve to keep,
    // only the shortages the system reports.
    Accepted accepted;
    sockaddr_in peer {};
    int length = sizeof peer;
    const SOCKET socket
        = ::WSAAccept(native(listener), reinterpret_cast<sockaddr *>(&peer), &length, nullptr, 0);
    if (socket != INVALID_SOCKET) {
        if (length >= int(sizeof peer) && peer.sin_family == AF_INET)
            accepted.peerIpv4 = ntohl(peer.sin_addr.s_addr);
        // An accepted socket takes on what its listener was watched for (the event loop's
        // notifier): it is watched otherwise, and stays non-blocking.
        ::WSAEventSelect(socket, nullptr, 0);
        if (winsock::setNonBlocking(socket)) {
            accepted.what = Accepted::What::Socket;
            accepted.socket = SocketHandle(socket);
            return accepted;
        }
        accepted.code = ::WSAGetLastError();
        ::closesocket(socket);
        accepted.what = Accepted::What::Failed;
        return accepted;
    }
    const int code = ::WSAGetLastError();
    accepted.code = code;
    if (code == WSAECONNRESET || code == WSAEINTR)
        accepted.what = Accepted::What::Again;
    else if (code == WSAEWOULDBLOCK)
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
    const SOCKET socket = winsock::openStream();
    if (socket == INVALID_SOCKET) {
        connecting.failure = { ::WSAGetLastError(), "socket" };
        return connecting;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    connecting.socket = SocketHandle(socket);
    watch(connecting.socket);
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        connecting.what = Connecting::What::Connected;
        return connecting;
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == WSAEINTR) {
        connecting.what = Connecting::What::Pending;
        return connecting;
    }
    ::closesocket(socket);
    connecting.socket = NoSocket;
    connecting.failure = { code, "connect" };
    return connecting;
}

int connectError(SocketHandle socket)
{
    int code = 0;
    int length = sizeof code;
    if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &length)
        != 0)
        code = ::WSAGetLastError();
    return code;
}

// ---- Looking up

Resolved resolve(const std::string &host)
{
    winsock::start();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    Resolved resolved;
    resolved.lookupCode = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved.lookupCode != 0)
        return resolved;
    resolved.lookupCode = WSAHOST_NOT_FOUND;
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

Resolved lookupFailedBySystem(int /*systemCode*/)
{
    // The C runtime's code for a thread not started is no Windows code: it is told as
    // what it means, the system out of room.
    return Resolved { 0, WSA_NOT_ENOUGH_MEMORY, 0 };
}

// ---- Datagrams

Listening openDatagram(quint16 port, bool broadcast)
{
    winsock::start();
    Listening opened;
    const SOCKET socket
        = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        opened.failure = { ::WSAGetLastError(), "socket" };
        return opened;
    }
    const auto fail = [socket, &opened](const char *api) {
        opened.failure = { ::WSAGetLastError(), api };
        ::closesocket(socket);
        return opened;
    };
    if (!winsock::setNonBlocking(socket))
        return fail("ioctlsocket");
    // Without it, another program could bind the same port with SO_REUSEADDR and take
    // the datagrams meant for this one.
    const BOOL on = TRUE;
    if (::setsockopt(
            socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on)
        != 0)
        return fail("setsockopt");
    if (broadcast
        && ::setsockopt(
               socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on)
            != 0)
        return fail("setsockopt");
    // A refused datagram's ICMP error would come as a failed read of the next one
    // (WSAECONNRESET); the socket has nothing to learn from it. A system that does not
    // take the option still has it read as nothing.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(
        socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail("bind");
    opened.socket = SocketHandle(socket);
    return opened;
}

void setReceiveBufferBytes(SocketHandle socket, int bytes)
{
    ::setsockopt(native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes),
        sizeof bytes);
}

int sendDatagram(SocketHandle socket, quint32 ipv4, quint16 port, const char *data, qsizetype size)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    const int length = int(std::min<qsizetype>(size, INT_MAX));
    if (::sendto(native(socket), data, length, 0, reinterpret_cast<const sockaddr *>(&address),
            sizeof address)
        != SOCKET_ERROR)
        return 0;
    return ::WSAGetLastError();
}

ReceivedDatagram receiveDatagram(SocketHandle socket, char *buffer, qsizetype capacity)
{
    sockaddr_in from {};
    int fromLength = sizeof from;
    const int room = int(std::min<qsizetype>(capacity, INT_MAX));
    const int n = ::recvfrom(
        native(socket), buffer, room, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    ReceivedDatagram received;
    const auto fill = [&](qsizetype size, bool truncated) {
        received.what = ReceivedDatagram::What::Datagram;
        received.size = size;
        received.truncated = truncated;
        received.ipv4 = ntohl(from.sin_addr.s_addr);
        received.port = ntohs(from.sin_port);
    };
    if (n != SOCKET_ERROR) {
        fill(n, false);
        return received;
    }
    const int code = ::WSAGetLastError();
    // A datagram longer than the room: its first bytes are in the buffer, the rest lost.
    if (code == WSAEMSGSIZE)
        fill(room, true);
    else if (code == WSAEWOULDBLOCK || code == WSAECONNRESET)
        received.what = ReceivedDatagram::What::Nothing;
    else {
        received.what = ReceivedDatagram::What::Failed;
        received.code = code;
    }
    return received;
}

Interfaces interfaces()
{
    Interfaces found;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER
        | GAA_FLAG_SKIP_FRIENDLY_NAME;
    // The list's size is asked by trying: it may grow between two calls.
    std::vector<char> room(16 * 1024);
    ULONG size = ULONG(room.size());
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        room.resize(std::max<size_t>(room.size(), size));
        size = ULONG(room.size());
        result = ::GetAdaptersAddresses(
            AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(room.data()), &size);
    }
    if (result == ERROR_NO_DATA)
        return found;
    if (result != ERROR_SUCCESS) {
        found.failure = { int(result), "GetAdaptersAddresses" };
        return found;
    }
    for (auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(room.data()); adapter;
         adapter = adapter->Next) {
        const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        const bool pointToPoint
            = adapter->IfType == IF_TYPE_PPP || adapter->IfType == IF_TYPE_TUNNEL;
        for (const IP_ADAPTER_UNICAST_ADDRESS *unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET)
                continue;
            const unsigned prefix = std::min<unsigned>(unicast->OnLinkPrefixLength, 32);
            found.list.push_back(Interface {
                .ipv4 = ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr),
                .netmask = prefix == 0 ? 0 : quint32(0xffffffffu << (32 - prefix)),
                .up = adapter->OperStatus == IfOperStatusUp,
                // Windows has no flag for it: every link but a loopback and a point-to-point
                // one carries broadcasts.
                .broadcast = !loopback && !pointToPoint,
                .loopback = loopback,
                .pointToPoint = pointToPoint });
        }
    }
    return found;
}

} // namespace backend

void raiseSocketLimit()
{
    // Windows sets no limit of its own on a process's sockets.
}

SendResult sendSome(SocketHandle socket, const char *data, qsizetype size)
{
    SendResult result;
    while (result.sent < size) {
        const int n = ::send(native(socket), data + result.sent,
            int(std::min<qsizetype>(size - result.sent, INT_MAX)), 0);
        if (n >= 0) {
            result.sent += n;
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code == WSAEINTR)
            continue;
        if (code != WSAEWOULDBLOCK)
            result.error = code;
        break;
    }
    return result;
}

} // namespace net
