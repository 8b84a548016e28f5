#pragma once

// The system's own sockets on 127.0.0.1 (bench/peer's) that play the other end in the
// net tests; what differs by platform is support/Platform.h's platform's.

#include "peer/Fd.h"
#include "peer/Loopback.h"

#include <QByteArray>
#include <string_view>
#include <utility>

namespace raw {

// Owns a descriptor.
using Fd = peer::Fd;

inline quint16 localPort(int fd)
{
    return peer::localPort(fd);
}

// A socket bound to a free port and not listening: connecting to that port is refused.
inline Fd boundOnly()
{
    return peer::boundLoopback();
}

inline Fd listening(int backlog)
{
    return peer::listenLoopback(backlog);
}

// A socket made now and connected later (so a test can make it before using up descriptors).
inline Fd unconnected(int receiveBuffer = 0)
{
    return peer::openSocket({ .receiveBuffer = receiveBuffer });
}

// Binds an unconnected socket to ipv4 (one of 127.0.0.0/8), from which it connects.
inline bool bindTo(const Fd &fd, quint32 ipv4)
{
    return peer::bindTo(fd.get(), ipv4);
}

// Blocking; true once the kernel has completed the handshake.
inline bool connectTo(const Fd &fd, quint16 port)
{
    return peer::connectTo(fd.get(), port);
}

inline Fd connected(quint16 port, int receiveBuffer = 0)
{
    return peer::connectLoopback(port, { .receiveBuffer = receiveBuffer });
}

// A connected pair: the first end non-blocking (for a Connection), the second blocking.
inline std::pair<Fd, Fd> connectedPair()
{
    const Fd listener = listening(1);
    Fd far = connected(localPort(listener.get()));
    Fd near = peer::acceptOne(listener.get(), { .nonBlocking = true });
    return { std::move(near), std::move(far) };
}

inline bool sendAll(const Fd &fd, const QByteArray &bytes)
{
    return peer::sendAll(fd.get(), std::string_view(bytes.constData(), size_t(bytes.size())));
}

// Closes with a reset (RST) instead of an orderly close.
inline void resetAndClose(Fd &fd)
{
    peer::closeReset(fd);
}

// Whether the peer has closed: a read that does not wait returns end of stream.
inline bool sawEndOfStream(const Fd &fd)
{
    return peer::sawEndOfStream(fd.get());
}

// The sockets this process holds right now.
int socketCount();

// A connected pair of stream sockets, both non-blocking, for a pipe that only sends: a
// socketpair where the platform has one, a loopback connection on Windows.
std::pair<Fd, Fd> streamPair();
// Closes one end of a streamPair() so that a send at the other fails at once (with
// platform::SendToClosed).
void closeEnd(Fd &fd);

} // namespace raw
