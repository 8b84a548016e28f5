#pragma once

#include "net/DatagramSocket.h"

#include <QList>
#include <deque>

// The datagrams of a network played by the test: the sockets it makes send nowhere but
// into `sent`, and take what the test delivers. One socket is open at a time, as the
// roles use them.
class FakeNetwork
{
public:
    struct Sent
    {
        quint32 ipv4;
        quint16 port;
        QByteArray bytes;
        quint16 fromPort; // the sending socket's
    };

    // For the role under test.
    net::DatagramSocketMaker maker();

    // A datagram comes to the open socket, if there is one; false when none is open.
    bool deliver(const QByteArray &bytes, quint32 fromIpv4, quint16 fromPort);
    // Whether a socket is open, and where.
    bool isOpen() const;
    quint16 openPort() const;
    bool openForBroadcast() const;
    bool reading() const;
    // Datagrams delivered and not yet taken.
    qsizetype waiting() const;

    // What the sockets say.
    QList<quint32> broadcasts;
    std::optional<net::SocketError> broadcastsError;
    // The next open fails so; the next send fails so, and every one after while set.
    std::optional<net::SocketError> refuseOpen;
    std::optional<net::SocketError> refuseSends;
    // Every datagram sent, in order, and every socket opened.
    QList<Sent> sent;
    int opened = 0;
    // The receive buffer the role asked for, 0 if it did not.
    int receiveBufferBytes = 0;

private:
    class Socket;
    friend class Socket;
    Socket *m_open = nullptr;
};
