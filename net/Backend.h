#pragma once

#include "net/LinkFigures.h"
#include "net/SendLoop.h"
#include "net/SocketHandle.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace net {

// Where net/ meets the system: what a platform's backend gives the rest of it. A backend
// is a folder beside this header that defines everything declared here, and the classes
// ReadWatch (what the reading thread waits on), WriteWatch (what an owner's thread waits
// on), ConnectWatch (what a connecting socket's owner waits on), KernelTimer, and
// raiseSocketLimit() (SocketLimit.h); the top CMakeLists.txt picks
// the folder by platform (multichat_net_backend), and its tests sit in the same folder
// under tests/net/. posix/ is Linux's: epoll, eventfd, timerfd and the socket calls.
// Every queue, hold and rule above the calls (the send queue, what the reading thread
// holds and when it tells, the host's reserve and shortages) is written once, beside
// this header, and nothing above net/ sees which backend runs.
//
// What a backend gives, and how the layer above keeps working where a platform lacks it:
// - Bytes with the time they arrived, on the steady clock (SteadyClock.h): the kernel's
//   receive time where the platform has one (SO_TIMESTAMPNS); else the time of the read,
//   which the reading thread makes as soon as bytes come, so that a busy owner still
//   does not find two texts together.
// - That queued bytes can go out again (WriteWatch), so that the pipe drains.
// - The peer's end, in order (0) or broken off, with the platform's code (a reset, a
//   timeout); and any other failed call as its code, worded by errorText().
// - The bytes the kernel took and the peer has not acknowledged (SIOCOUTQ). Where the
//   platform does not tell, 0: a send budget then counts what the program queued.
// - The payload of the network's segments (TCP_INFO). 0 where unknown, as on a
//   loopback: a text then ends after the ordinary quiet time, never the longer one kept
//   for a burst that stops on a full segment.
// - The link's figures (LinkFigures, TCP_INFO), from any thread: the round trip, its
//   deviation and the shortest one lately, the time-out before a segment is sent again,
//   the segments sent again, the peer's that came after a gap, the bytes taken and not
//   yet sent, and the payload of this end's segments where the link is a network's. Each
//   is 0 where the platform does not tell, and a 0 leaves the rule it feeds as it would
//   be without it (texts/LinkQuality.h): with no segment size (a loopback, or a platform
//   that does not say) texts keep the Pacing's gaps and the Framing's quiet times; with
//   no round trip, deviation or time-out no gap widens and the segment quiet is the
//   Framing's; bytes not yet sent that nobody counts have left when the send returned;
//   losses nobody counts are not waited out.
// - A one-shot timer to the nanosecond on the steady clock (KernelTimer). Where the
//   kernel gives none, Qt's precise timer to the millisecond, never early, and the
//   failure is told once.
// - The steady clock itself is std::chrono::steady_clock (SteadyClock.h): the backend
//   stamps arrivals and arms its timer on that clock.
// - The peer's IPv4 address of each accepted connection, as accept() itself gives it:
//   the host shares its polls out by address first. 0 where the platform does not say,
//   so that such peers are one address among themselves.
//
// - Datagrams (UDP), for finding the chats on the local networks (chat/Discovery.h): a
//   socket of a port its own, which sends to a broadcast address only when it was opened
//   to, reads one datagram at a time with the sender's address, and tells a datagram
//   longer than the room given; and the local interfaces' IPv4 addresses, from which the
//   layer above picks the networks' broadcast addresses (Broadcasts.h).
//
// Codes are the platform's own (errno, or WSAGetLastError()); they reach the user only
// through SocketError, and the layer above acts on what these calls make of them.

// A failed call of the backend's: the platform's code and the call's name, as
// SocketError::call() words them.
struct CallFailure
{
    int code = 0;
    const char *api = "";
};

namespace backend {

// ---- Words

// The system's words for a code of its calls (strerror()).
QString errorText(int code);
// The platform's code for a send that found no room (ENOBUFS), by which the program's own
// limits on what a connection may hold fail it.
int noBufferSpaceCode();
// A failed lookup as the code to show and its words: the resolver's own, or those of the
// system where the resolver says the failure was the system's (EAI_SYSTEM).
std::pair<int, QString> lookupFailure(int lookupCode, int systemCode);

// ---- A connected, non-blocking socket

// Made ready to be a pipe: bytes handed over go out at once (no Nagle), and the kernel
// stamps arrivals where it can.
void prepareConnected(SocketHandle socket);
// The bytes waiting in the kernel to be read (FIONREAD); 0 when it cannot tell.
qsizetype readableBytes(SocketHandle socket);
// See above; 0 where the platform does not tell.
qsizetype unacknowledgedBytes(SocketHandle socket);
// See above; 0 where unknown.
qsizetype segmentBytes(SocketHandle socket);
// See above; each 0 where unknown. From any thread.
LinkFigures linkFigures(SocketHandle socket);
// Caps what the kernel holds for sending (SO_SNDBUF).
void setSendBufferBytes(SocketHandle socket, int bytes);
// Sending is sendSome() (SendLoop.h), from any thread.

struct Received
{
    enum class What {
        Bytes, // `size` bytes, which came at `stampNs`
        Nothing, // nothing waits now
        End, // the peer's end: `code` 0 in order, else the code that broke it off
        Failed, // the call failed with `code`
    };
    What what = What::Nothing;
    qsizetype size = 0;
    qint64 stampNs = 0;
    int code = 0;
};
// Reads what waits, up to `capacity` bytes, without blocking; from the reading thread. A
// stamp is never later than now, and never before `leastStampNs` (the read before).
Received receive(SocketHandle socket, char *buffer, qsizetype capacity, qint64 leastStampNs);
// A send's code that names no cause of its own: the peer's end was already read, and
// that end is what failed the send (EPIPE).
bool isBrokenPipe(int sendCode);
void closeSocket(SocketHandle socket);

// ---- Listening

struct Listening
{
    SocketHandle socket = NoSocket;
    CallFailure failure; // when there is no socket
};
// A non-blocking socket listening on every local IPv4 address at `port` (0: the system
// picks one), with the platform's longest queue of pending connections.
Listening listenOn(quint16 port);
// 0 when it cannot tell.
quint16 localPort(SocketHandle listener);

struct Accepted
{
    enum class What {
        Socket, // `socket`: connected, non-blocking; the caller owns it
        NoneWaiting,
        Again, // a connection went before it was taken: try at once again
        Shortage, // descriptors or memory ran short (`code`); one waits meanwhile
        Failed, // `code`
    };
    What what = What::NoneWaiting;
    SocketHandle socket = NoSocket;
    quint32 peerIpv4 = 0; // with `socket`: the peer's address, host byte order (above)
    int code = 0;
};
// Takes one pending connection, unless the socket it would take is one of the last
// `reserve` the process may hold: then Shortage, as if the system had refused, while a
// connection waits.
Accepted accept(SocketHandle listener, int reserve);

// ---- Connecting

struct Connecting
{
    enum class What {
        Connected,
        Pending, // `socket` turns writable once the attempt is decided
        Failed, // `failure`, and no socket
    };
    What what = What::Failed;
    SocketHandle socket = NoSocket;
    CallFailure failure;
};
// A non-blocking socket connecting to ipv4:port (host byte order). `watch` is handed the
// socket just before the attempt starts, so that whatever waits for its outcome watches
// already: an event loop that is told of a connect only as it is decided (Wine's) would
// miss one that is decided at once.
Connecting connectTo(quint32 ipv4, quint16 port, const std::function<void(SocketHandle)> &watch);
// How a pending connection was decided: 0 connected, else the code that refused it.
int connectError(SocketHandle socket);

// ---- Looking up

struct Resolved
{
    quint32 ipv4 = 0; // host byte order
    int lookupCode = 0; // 0 found, else the resolver's code
    int systemCode = 0; // where the resolver says the failure was the system's
};
// One IPv4 address for the name, blocking: HostLookup runs it on a thread of its own.
Resolved resolve(const std::string &host);
// A lookup that the system failed before the resolver could start (no thread).
Resolved lookupFailedBySystem(int systemCode);

// ---- Datagrams

// A non-blocking UDP socket bound to every local IPv4 address at `port` (0: the system
// picks one). The port is its own: the bind fails while any other socket has it, and no
// socket opened later can share it (no SO_REUSEADDR; SO_EXCLUSIVEADDRUSE on Windows), so
// that a copy that cannot answer at its port knows it. With `broadcast` it may send to a
// broadcast address (SO_BROADCAST); without, such a send fails, so that what answers a
// sender never goes to a whole network.
Listening openDatagram(quint16 port, bool broadcast);
// Caps what the kernel holds of datagrams not yet read (SO_RCVBUF): beyond it, the
// kernel drops them itself.
void setReceiveBufferBytes(SocketHandle socket, int bytes);
// Sends one datagram to ipv4:port (host byte order) without blocking: 0, or the code of
// the failed call ("sendto").
int sendDatagram(SocketHandle socket, quint32 ipv4, quint16 port, const char *data, qsizetype size);

struct ReceivedDatagram
{
    enum class What {
        Datagram, // `size` bytes from ipv4:port; `truncated` when it was longer than that
        Nothing, // nothing waits now
        Failed, // the call failed with `code`
    };
    What what = What::Nothing;
    qsizetype size = 0;
    bool truncated = false;
    quint32 ipv4 = 0; // host byte order
    quint16 port = 0;
    int code = 0;
};
// Takes the next datagram that waits, its first `capacity` bytes, without blocking. A
// report that an earlier datagram was refused (an ICMP error: WSAECONNRESET on Windows
// unless SIO_UDP_CONNRESET is off) is not a failure: the socket goes on.
ReceivedDatagram receiveDatagram(SocketHandle socket, char *buffer, qsizetype capacity);

// One IPv4 address of a local interface, and what the system says of the interface.
struct Interface
{
    quint32 ipv4 = 0; // host byte order
    quint32 netmask = 0;
    bool up = false; // up and running
    bool broadcast = false; // the link has broadcasts
    bool loopback = false;
    bool pointToPoint = false;
};
struct Interfaces
{
    std::vector<Interface> list;
    CallFailure failure; // `code` 0 when the list is whole
};
// Every IPv4 address of the local interfaces (getifaddrs(); GetAdaptersAddresses() on
// Windows).
Interfaces interfaces();

} // namespace backend

} // namespace net
