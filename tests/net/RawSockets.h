#pragma once

// Plain POSIX sockets on 127.0.0.1 that play the other end in the net tests.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace raw {

// Owns a descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    { }
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline quint16 localPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to a free port and not listening: connecting to that port is refused.
inline Fd boundOnly()
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(0);
    ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    return fd;
}

inline Fd listening(int backlog)
{
    Fd fd = boundOnly();
    ::listen(fd.get(), backlog);
    return fd;
}

// A socket made now and connected later (so a test can make it before using up descriptors).
inline Fd unconnected(int receiveBuffer = 0)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    return fd;
}

// Blocking; true once the kernel has completed the handshake.
inline bool connectTo(const Fd &fd, quint16 port)
{
    const sockaddr_in address = loopback(port);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

inline Fd connected(quint16 port, int receiveBuffer = 0)
{
    Fd fd = unconnected(receiveBuffer);
    if (!connectTo(fd, port))
        fd.reset();
    return fd;
}

// A connected pair: the first end non-blocking (for a Connection), the second blocking.
inline std::pair<Fd, Fd> connectedPair()
{
    const Fd listener = listening(1);
    Fd far = connected(localPort(listener.get()));
    Fd near(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    return { std::move(near), std::move(far) };
}

inline bool sendAll(const Fd &fd, const QByteArray &bytes)
{
    return ::send(fd.get(), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// Closes with a reset (RST) instead of an orderly close.
inline void resetAndClose(Fd &fd)
{
    const linger hard { 1, 0 };
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.reset();
}

// Whether the peer has closed: a read that does not wait returns end of stream.
inline bool sawEndOfStream(const Fd &fd)
{
    char byte;
    return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

// The sockets this process holds right now.
inline int socketCount()
{
    int count = 0;
    const QFileInfoList entries = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.symLinkTarget().contains(QLatin1String("socket:")))
            ++count;
    }
    return count;
}

} // namespace raw
