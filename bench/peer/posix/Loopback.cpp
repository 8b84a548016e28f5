/*
 * Makes and drives TCP sockets through direct Linux system calls, keeping no state of its own
 * between calls. The makers return an owning Fd and build on one another: openSocket creates,
 * boundLoopback adds the bind, listenLoopback adds the listen, and connectLoopback opens and then
 * connects. The other calls borrow a plain descriptor, and of these just the closing ones end its
 * life. Both receiveSome forms share one recvmsg loop, which drain repeats until nothing is
 * waiting.
 */
#include "peer/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace peer {

namespace {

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
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

Fd openSocket(const SocketOptions &options)
{
    // Given at creation, the flags leave no moment in which another thread's fork and exec could
    // inherit the descriptor.
    const int type = SOCK_STREAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0);
    Fd fd(::socket(AF_INET, type, 0));
    if (!fd.valid())
        return fd;
    if (options.receiveBuffer > 0)
        ::setsockopt(
            fd.get(), SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    if (options.noDelay)
        setNoDelay(fd.get());
    return fd;
}

Fd boundLoopback()
{
    Fd fd = openSocket();
    // Port 0 lets the kernel pick a free one; localPort tells which.
    const sockaddr_in address = loopbackAddress(0);
    if (fd.valid()
        && ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fd.reset();
    return fd;
}

bool bindTo(int fd, std::uint32_t ipv4)
{
    sockaddr_in address = loopbackAddress(0);
    address.sin_addr.s_addr = htonl(ipv4);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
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
    return ::listen(fd, backlog) == 0;
}

std::uint16_t freePort()
{
    const Fd fd = openSocket();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!fd.valid()
        || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return 0;
    // The port is read before fd goes out of scope and its close gives the port up, so another
    // process may take it before the caller does.
    return localPort(fd.get());
}

bool connectTo(int fd, std::uint16_t port)
{
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return true;
    // The O_NONBLOCK test matters because a blocking connect that runs into a send timeout also
    // fails with EINPROGRESS, and that one is no success.
    return errno == EINPROGRESS && (::fcntl(fd, F_GETFL) & O_NONBLOCK);
}

Fd connectLoopback(std::uint16_t port, const SocketOptions &options)
{
    Fd fd = openSocket(options);
    if (fd.valid() && !connectTo(fd.get(), port)) {
        // Closing the socket may overwrite errno, and the caller is to see why the connect failed.
        const int code = errno;
        fd.reset();
        errno = code;
    }
    return fd;
}

int connectError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call no longer reports the same failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

Fd acceptOne(int listenFd, const SocketOptions &options)
{
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is
    // asked for here.
    const int flags = SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0);
    Fd fd(::accept4(listenFd, nullptr, nullptr, flags));
    if (fd.valid() && options.noDelay)
        setNoDelay(fd.get());
    return fd;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setQuickAck(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void setSegmentSize(int fd, int bytes)
{
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &bytes, sizeof bytes);
}

std::size_t segmentSize(int fd)
{
    int mss = 0;
    socklen_t size = sizeof mss;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, &size) != 0 || mss <= 0)
        return 0;
    return std::size_t(mss);
}

void setSendTimeout(int fd, int seconds)
{
    const timeval limit { seconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool isReadable(int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    // poll also counts a hang-up or an error, so a closed connection is readable too; a timeout
    // (0) and a failed poll (-1) give false.
    return ::poll(&p, 1, timeoutMs) == 1;
}

int waitReadable(std::vector<Watched> &sockets, int timeoutMs)
{
    std::vector<pollfd> fds;
    // Sockets below 0 keep their entry, which poll skips with revents 0, so that both vectors
    // share their indexes.
    for (const Watched &socket : sockets)
        fds.push_back({ socket.fd, short(socket.fd >= 0 ? POLLIN : 0), 0 });
    const int count = ::poll(fds.data(), fds.size(), timeoutMs);
    // Overwrites marks left from an earlier call; after a timeout or a failed poll none stays set.
    for (std::size_t i = 0; i < sockets.size(); ++i)
        sockets[i].readable = count > 0 && fds[i].revents != 0;
    return std::max(count, 0);
}

std::size_t waitingBytes(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? std::size_t(count) : 0;
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // If the kernel takes 6 of 10 bytes, the next round sends the other 4. A later failure
        // therefore leaves a part already sent.
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

std::ptrdiff_t sendSome(int fd, std::string_view bytes)
{
    for (;;) {
        // MSG_DONTWAIT keeps this one call from waiting even on a blocking socket, whose mode
        // stays as it is.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

namespace {

// One read that does not wait, with the kernel's receive time when stampNs is given.
Received receive(int fd, char *buffer, std::size_t capacity, std::int64_t *stampNs)
{
    iovec io { buffer, capacity };
    // The control headers are read in place, so the buffer needs their alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        // Built anew for each try, since recvmsg writes its results, such as the control length,
        // into it.
        msghdr msg {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        if (stampNs) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
        const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n > 0) {
            // The stamp is written just when data came; otherwise the caller's value stays
            // untouched.
            if (stampNs) {
                *stampNs = 0;
                for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec ts {};
                        // Copied out because the control data need not be aligned for a timespec.
                        // 2 s and 5 ns become 2'000'000'005.
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                        *stampNs = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                    }
                }
            }
            return { Received::Data, std::size_t(n) };
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return { Received::Nothing, 0 };
        // Reached on 0 as well as on a hard error. A capacity of 0 would also read 0 bytes and
        // look closed, so the buffer must have room.
        return { Received::Closed, 0 };
    }
}

} // namespace

Received receiveSome(int fd, char *buffer, std::size_t capacity)
{
    return receive(fd, buffer, capacity, nullptr);
}

Received receiveSome(int fd, char *buffer, std::size_t capacity, std::int64_t &stampNs)
{
    return receive(fd, buffer, capacity, &stampNs);
}

std::string drain(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        const Received got = receiveSome(fd, buffer, sizeof buffer);
        // Nothing and Closed both end the loop, so the result does not tell whether the connection
        // is still open.
        if (got.status != Received::Data)
            return all;
        all.append(buffer, got.size);
    }
}

bool sawEndOfStream(int fd)
{
    char byte;
    // Just an orderly end gives 0; a reset or an empty buffer gives -1 and so false. A waiting
    // byte is taken from the stream.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

void closeSocket(int fd)
{
    ::close(fd);
}

void closeOrderly(int fd)
{
    if (fd < 0)
        return;
    drain(fd);
    ::close(fd);
}

void setResetOnClose(int fd)
{
    const linger hard { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void closeReset(int fd)
{
    if (fd < 0)
        return;
    // The option has to be in place before the close, which is what sends the reset.
    setResetOnClose(fd);
    ::close(fd);
}

} // namespace peer
