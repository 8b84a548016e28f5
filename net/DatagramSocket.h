#pragma once

#include "net/SocketError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace net {

// A UDP socket on IPv4 as the roles see it, for finding chats on the local networks:
// one datagram at a time, with the sender's address. The program's is a UdpSocket; a
// test's plays the network by hand. Notices come on the owner's thread.
class DatagramSocket : public QObject
{
    Q_OBJECT
public:
    struct Datagram
    {
        QByteArray bytes;
        quint32 ipv4 = 0; // host byte order
        quint16 port = 0;
    };

    struct Broadcasts
    {
        QList<quint32> addresses;
        std::optional<SocketError> error; // when the interfaces could not be listed
    };

    using QObject::QObject;

    // Binds to every local IPv4 address at `port` (0: any), a port that no other socket
    // may share (backend::openDatagram()); with `broadcast` it may send to a broadcast
    // address. Fails as SocketError::call(code, "socket" | "setsockopt" | "bind").
    virtual std::optional<SocketError> open(quint16 port, bool broadcast) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // 0 when closed.
    virtual quint16 localPort() const = 0;

    // Fails as SocketError::call(code, "sendto").
    virtual std::optional<SocketError> send(quint32 ipv4, quint16 port, const QByteArray &bytes)
        = 0;
    // The next datagram that waits, or nothing. One longer than `most` bytes comes as its
    // first most + 1, so that it is still told from one that fits.
    virtual std::optional<Datagram> take(qsizetype most) = 0;
    // While off, readable() is not emitted, and datagrams wait in the kernel, which drops
    // those it has no room for.
    virtual void setReading(bool on) = 0;
    // Caps what the kernel keeps of datagrams not yet taken.
    virtual void setReceiveBufferBytes(int bytes) = 0;

    // The local networks' broadcast addresses, as of now (net::broadcastAddresses()).
    virtual Broadcasts broadcastAddresses() const = 0;

Q_SIGNALS:
    // Datagrams wait to be taken.
    void readable();
};

// Where a role's datagram sockets come from: the program's UdpSocket, or a test's.
using DatagramSocketMaker = std::function<std::unique_ptr<DatagramSocket>()>;

} // namespace net
