/*
 * Winsock implementation of the TCP sockets the benches use, which callers hold as int
 * descriptors. openSocket starts Winsock, so a program's first socket has to come from it or from
 * a function built on it. Failures come back as an invalid Fd, false, 0 or -1, and several calls
 * leave the reason in WSAGetLastError. Reads go through receive, which polls before it reads and
 * so does not wait for bytes even on a blocking socket; drain and closeOrderly rely on that.
 */
#include "peer/Loopback.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace peer {

namespace {

// Windows' TCP_MAXSEG, which mingw-w64's headers do not name.
constexpr int TcpMaxSegment = 4;

// Started once, before the first call; Windows wants it before any socket call.
void startWinsock()
{
    // Threads that open their first sockets together wait here until the one WSAStartup call has
    // returned.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data {};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// SOCKET is unsigned and pointer-sized: -1 widens to INVALID_SOCKET, so a call on an invalid
// descriptor fails with an error.
SOCKET native(int fd)
{
    return SOCKET(fd);
}

// Takes the port in host order. Port 0 in a bind lets the system choose one, which localPort then
// reads back.
sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::uint16_t localPort(int fd)
{
    sockaddr_in address {};
    int length = sizeof address;
    if (::getsockname(native(fd), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Fd openSocket(const SocketOptions &options)
{
    startWinsock();
    // Without the no-inherit flag a child process could hold a copy of the handle and keep the
    // connection open after it is closed here.
    const SOCKET socket
        = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    Fd fd(socket == INVALID_SOCKET ? -1 : int(socket));
    if (!fd.valid())
        return fd;
    if (options.nonBlocking)
        setNonBlocking(fd.get());
    // Set before any connect or listen, because TCP agrees its window scaling in the handshake. 0
    // keeps the system's default size.
    if (options.receiveBuffer > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF,
            reinterpret_cast<const char *>(&options.receiveBuffer), sizeof options.receiveBuffer);
    if (options.noDelay)
        setNoDelay(fd.get());
    return fd;
}

Fd boundLoopback()
{
    Fd fd = openSocket();
    const sockaddr_in address = loopbackAddress(0);
    if (fd.valid()
        && ::bind(native(fd.get()), reinterpret_cast<const sockaddr *>(&address), sizeof address)
            != 0)
        fd.reset();
    return fd;
}

bool bindTo(int fd, std::uint32_t ipv4)
{
    // Only the family and port 0 are kept from this; the address is replaced by ipv4, in host
    // order: 0x7F000002 is 127.0.0.2.
    sockaddr_in address = loopbackAddress(0);
    address.sin_addr.s_addr = htonl(ipv4);
    return ::bind(native(fd), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

Fd listenLoopback(int backlog)
{
    Fd fd = boundLoopback();
    if (fd.valid() && !startListening(fd.get(), backlog))
        fd.reset();
    return fd;
}

bool startListening(int fd, int backlog)
{
    return ::listen(native(fd), backlog) == 0;
}

std::uint16_t freePort()
{
    const Fd fd = openSocket();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!fd.valid()
        || ::bind(native(fd.get()), reinterpret_cast<const sockaddr *>(&address), sizeof address)
            != 0)
        return 0;
    return localPort(fd.get());
}

// True means connected or, on a non-blocking socket, still connecting; connectError tells later
// how that ended.
bool connectTo(int fd, std::uint16_t port)
{
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(native(fd), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return true;
    // Only a non-blocking socket's connect goes on after the call.
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

Fd connectLoopback(std::uint16_t port, const SocketOptions &options)
{
    Fd fd = openSocket(options);
    if (fd.valid() && !connectTo(fd.get(), port)) {
        // Kept across the reset, whose clean-up may overwrite the thread's last error, so that the
        // caller can still read why the connect failed.
        const int code = ::WSAGetLastError();
        fd.reset();
        ::WSASetLastError(code);
    }
    return fd;
}

// 0 means no error is pending. If the query itself fails, its own code is returned in the same
// way.
int connectError(int fd)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length)
        != 0)
        return ::WSAGetLastError();
    return error;
}

Fd acceptOne(int listenFd, const SocketOptions &options)
{
    const SOCKET socket = ::accept(native(listenFd), nullptr, nullptr);
    Fd fd(socket == INVALID_SOCKET ? -1 : int(socket));
    if (!fd.valid())
        return fd;
    // An accepted socket takes the listener's mode: it is set either way.
    u_long nonBlocking = options.nonBlocking ? 1 : 0;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (options.noDelay)
        setNoDelay(fd.get());
    return fd;
}

void setNonBlocking(int fd)
{
    u_long on = 1;
    ::ioctlsocket(native(fd), FIONBIO, &on);
}

void setNoDelay(int fd)
{
    const BOOL on = TRUE;
    ::setsockopt(
        native(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

void setQuickAck(int)
{
    // Windows has no switch for it.
}

void setSegmentSize(int fd, int bytes)
{
    ::setsockopt(native(fd), IPPROTO_TCP, TcpMaxSegment, reinterpret_cast<const char *>(&bytes),
        sizeof bytes);
}

std::size_t segmentSize(int fd)
{
    int mss = 0;
    int size = sizeof mss;
    if (::getsockopt(native(fd), IPPROTO_TCP, TcpMaxSegment, reinterpret_cast<char *>(&mss), &size)
            != 0
        || mss <= 0)
        return 0;
    return std::size_t(mss);
}

void setSendTimeout(int fd, int seconds)
{
    // Windows takes this timeout as a DWORD of milliseconds, not a timeval: 2 seconds become 2000,
    // and 0 means no limit.
    const DWORD limitMs = DWORD(seconds) * 1000;
    ::setsockopt(native(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limitMs),
        sizeof limitMs);
}

bool isReadable(int fd, int timeoutMs)
{
    WSAPOLLFD p { native(fd), POLLRDNORM, 0 };
    // A hang-up or an error also counts as an event, so true does not promise bytes: the next recv
    // tells which it was. A timeout and a failed poll both give false.
    return ::WSAPoll(&p, 1, timeoutMs) == 1;
}

int waitReadable(std::vector<Watched> &sockets, int timeoutMs)
{
    // WSAPoll refuses a set without a socket in it: a wait for nothing is a plain wait.
    std::vector<WSAPOLLFD> fds;
    // Maps each polled entry back to its place in sockets, since negative descriptors are left
    // out: for descriptors 5, -1, 9 it holds 0, 2, and the second result goes to sockets[2].
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].readable = false;
        if (sockets[i].fd >= 0) {
            fds.push_back({ native(sockets[i].fd), POLLRDNORM, 0 });
            at.push_back(i);
        }
    }
    // A negative timeout becomes 0 here: cast to DWORD, -1 would be INFINITE, and no socket could
    // end that sleep.
    if (fds.empty()) {
        ::Sleep(DWORD(std::max(timeoutMs, 0)));
        return 0;
    }
    const int count = ::WSAPoll(fds.data(), ULONG(fds.size()), timeoutMs);
    for (std::size_t i = 0; count > 0 && i < fds.size(); ++i)
        sockets[at[i]].readable = fds[i].revents != 0;
    return std::max(count, 0);
}

std::size_t waitingBytes(int fd)
{
    u_long count = 0;
    return ::ioctlsocket(native(fd), FIONREAD, &count) == 0 ? std::size_t(count) : 0;
}

// False can come after part of the bytes has gone out, also when a non-blocking socket's send
// buffer fills up.
bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const int n = ::send(
            native(fd), bytes.data(), int(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
        if (n < 0 && ::WSAGetLastError() == WSAEINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Returns how many bytes were taken, possibly fewer than given; 0 when the send buffer is full, -1
// on any other error.
std::ptrdiff_t sendSome(int fd, std::string_view bytes)
{
    // Windows has no send that does not wait on a blocking socket: this is for
    // non-blocking ones.
    for (;;) {
        const int n = ::send(
            native(fd), bytes.data(), int(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
        if (n >= 0)
            return n;
        const int code = ::WSAGetLastError();
        if (code == WSAEINTR)
            continue;
        return code == WSAEWOULDBLOCK ? 0 : -1;
    }
}

namespace {

// The capacity must not be 0: recv would then return 0, which reads as Closed here.
Received receive(int fd, char *buffer, std::size_t capacity)
{
    // Without waiting: only what is there already.
    if (!isReadable(fd, 0))
        return { Received::Nothing, 0 };
    for (;;) {
        const int n = ::recv(native(fd), buffer, int(std::min<std::size_t>(capacity, INT_MAX)), 0);
        if (n > 0)
            return { Received::Data, std::size_t(n) };
        if (n < 0 && ::WSAGetLastError() == WSAEINTR)
            continue;
        if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK)
            return { Received::Nothing, 0 };
        // Reached on an orderly end (0) and on any remaining error, such as a reset; callers see
        // both as Closed.
        return { Received::Closed, 0 };
    }
}

} // namespace

Received receiveSome(int fd, char *buffer, std::size_t capacity)
{
    return receive(fd, buffer, capacity);
}

Received receiveSome(int fd, char *buffer, std::size_t capacity, std::int64_t &stampNs)
{
    // Windows gives no receive time.
    stampNs = 0;
    return receive(fd, buffer, capacity);
}

std::string drain(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        const Received got = receiveSome(fd, buffer, sizeof buffer);
        // Nothing and Closed both end the loop, so the result does not show whether the peer has
        // finished.
        if (got.status != Received::Data)
            return all;
        all.append(buffer, got.size);
    }
}

// The read is not a peek: if data is waiting, one byte is consumed and lost, so drain the socket
// first. A reset gives false, as recv then fails.
bool sawEndOfStream(int fd)
{
    char byte;
    return isReadable(fd, 0) && ::recv(native(fd), &byte, 1, 0) == 0;
}

void closeSocket(int fd)
{
    ::closesocket(native(fd));
}

void closeOrderly(int fd)
{
    if (fd < 0)
        return;
    // Closing with unread bytes makes TCP send a reset instead of a normal end, which can cost the
    // peer data it has not read yet.
    drain(fd);
    closeSocket(fd);
}

void setResetOnClose(int fd)
{
    // Linger on with zero seconds: the close drops unsent data and resets the connection. It must
    // be set before closeSocket, as closeReset does.
    const linger hard { 1, 0 };
    ::setsockopt(
        native(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
}

void closeReset(int fd)
{
    if (fd < 0)
        return;
    setResetOnClose(fd);
    closeSocket(fd);
}

} // namespace peer
