#pragma once

// TCP sockets on 127.0.0.1 for the programs and tests that play the other copies of
// the chat. The system's own calls on purpose (POSIX's in posix/, Winsock's in
// windows/): nothing here is shared with the program, so a fault of the program cannot
// hide in it. A failed call leaves errno (WSAGetLastError() on Windows) as the system
// set it. A socket is an int on every platform: a Windows SOCKET is a handle, and
// handles fit in 32 bits.

#include "peer/Fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

struct SocketOptions
{
    bool nonBlocking = false;
    // Sends every write at once: a peer that waits for an answer right after its
    // write would otherwise wait for Nagle's delay.
    bool noDelay = false;
    // SO_RCVBUF, set before connecting so that it bounds the window; 0 keeps the system's.
    int receiveBuffer = 0;
};

// The port a socket is bound to; 0 when unknown.
std::uint16_t localPort(int fd);

// A new IPv4 stream socket, close-on-exec; invalid on failure.
Fd openSocket(const SocketOptions &options = {});
// Bound to a free loopback port and not listening: a connect to that port is refused.
Fd boundLoopback();
// Binds `fd` to ipv4 (host byte order, one of 127.0.0.0/8) at a free port, so that
// what it connects to sees it come from there; false on failure.
bool bindTo(int fd, std::uint32_t ipv4);
// Listening on a free loopback port; invalid on failure.
Fd listenLoopback(int backlog);
// Starts listening on a socket bound already; false on failure.
bool startListening(int fd, int backlog);
// A port nobody is bound to now on any address, for a host to listen on (the program's
// host listens on every address, so a port free on the loopback alone may not do); 0
// when none could be had. Only bound for a moment, never listening: no traffic.
std::uint16_t freePort();

// Connects `fd` to 127.0.0.1:port. Blocking: true once the handshake is complete.
// Non-blocking: true once the connect has started (see connectError).
bool connectTo(int fd, std::uint16_t port);
// A socket connected (or, non-blocking, connecting) to 127.0.0.1:port; invalid on failure.
Fd connectLoopback(std::uint16_t port, const SocketOptions &options = {});
// The outcome of a non-blocking connect once the socket is writable: 0 or an errno value.
int connectError(int fd);

// Takes one waiting connection; invalid when none could be taken.
Fd acceptOne(int listenFd, const SocketOptions &options = {});

void setNonBlocking(int fd);
void setNoDelay(int fd);
// Acknowledges at once until the kernel falls back to delayed ACKs (after a read or so);
// nothing where the system has no such switch (Windows).
void setQuickAck(int fd);
// The payload of the segments the socket sends (TCP_MAXSEG), set before it connects or
// listens; and as the connection settled it, 0 when unknown.
void setSegmentSize(int fd, int bytes);
std::size_t segmentSize(int fd);
// A blocking send that the far end does not take for this long fails.
void setSendTimeout(int fd, int seconds);

// Whether a read (or an accept) would not block within the wait.
bool isReadable(int fd, int timeoutMs = 0);
// Waits until any of the sockets can be read (or accepted from, or has ended), at most
// timeoutMs, and marks those that can; a socket below 0 is left out. The count marked.
struct Watched
{
    int fd = -1;
    bool readable = false;
};
int waitReadable(std::vector<Watched> &sockets, int timeoutMs);
// The bytes waiting to be read (FIONREAD).
std::size_t waitingBytes(int fd);

// Writes every byte, waiting as a blocking socket does; false on an error, and on a
// non-blocking socket whose buffer is full.
bool sendAll(int fd, std::string_view bytes);
// Writes what the kernel takes now: the count taken (0 when its buffer is full), or -1
// when the connection is broken.
std::ptrdiff_t sendSome(int fd, std::string_view bytes);

// What one read that does not wait found.
struct Received
{
    enum Status { Data, Nothing, Closed } status = Nothing; // Closed: end of stream or error
    std::size_t size = 0;
};
Received receiveSome(int fd, char *buffer, std::size_t capacity);
// The same, with the time the kernel took in the last segment read (CLOCK_REALTIME, ns)
// in stampNs when the socket has SO_TIMESTAMPNS on, 0 when the kernel gave none.
Received receiveSome(int fd, char *buffer, std::size_t capacity, std::int64_t &stampNs);
// Everything waiting now, without blocking.
std::string drain(int fd);
// Whether the far end has closed: a read that does not wait finds the end of the stream.
bool sawEndOfStream(int fd);

// Closes without more ado; what Fd does when it goes.
void closeSocket(int fd);
// Closes with a FIN: what is waiting is read first, since unread bytes would turn the
// close into a reset.
void closeOrderly(int fd);
inline void closeOrderly(Fd &fd)
{
    closeOrderly(fd.release());
}
// Makes the socket's close a reset (SO_LINGER 0), for a socket that something else closes.
void setResetOnClose(int fd);
// Closes with a reset. A connection the far end's listen queue still
// holds is dropped with it instead of being accepted as one that is already closing.
void closeReset(int fd);
inline void closeReset(Fd &fd)
{
    closeReset(fd.release());
}

} // namespace peer
