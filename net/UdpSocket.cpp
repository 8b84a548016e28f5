/*
 * Carries datagrams between the backend's socket calls and the owner's event loop. open() binds a
 * socket and hangs a read notifier on it, whose activations come out as readable(); each take()
 * then fetches at most one datagram. Sending and taking on a closed socket do nothing and return
 * nullopt, which from send() looks the same as success. The choice made with setReading() outlasts
 * close() and applies to the next socket opened.
 */
#include "net/UdpSocket.h"

#include "net/Backend.h"
#include "net/Broadcasts.h"
#include "net/RetireNotifier.h"

#include <QSocketNotifier>

namespace net {

UdpSocket::~UdpSocket()
{
    close();
}

std::optional<SocketError> UdpSocket::open(quint16 port, bool broadcast)
{
    // A socket already open is given up first, so a failed open() leaves none behind.
    close();
    const backend::Listening opened = backend::openDatagram(port, broadcast);
    if (opened.socket == NoSocket)
        return SocketError::call(opened.failure.code, opened.failure.api);
    m_socket = opened.socket;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    m_notifier->setEnabled(m_reading);
    connect(m_notifier, &QSocketNotifier::activated, this, &DatagramSocket::readable);
    return std::nullopt;
}

void UdpSocket::close()
{
    // The notifier goes before the descriptor: once closed, its number may be given to another
    // socket, which the notifier would then watch.
    retireNotifier(m_notifier);
    if (m_socket != NoSocket) {
        backend::closeSocket(m_socket);
        m_socket = NoSocket;
    }
}

quint16 UdpSocket::localPort() const
{
    return isOpen() ? backend::localPort(m_socket) : 0;
}

std::optional<SocketError> UdpSocket::send(quint32 ipv4, quint16 port, const QByteArray &bytes)
{
    if (!isOpen())
        return std::nullopt;
    const int code = backend::sendDatagram(m_socket, ipv4, port, bytes.constData(), bytes.size());
    if (code != 0)
        return SocketError::call(code, "sendto");
    return std::nullopt;
}

std::optional<DatagramSocket::Datagram> UdpSocket::take(qsizetype most)
{
    if (!isOpen())
        return std::nullopt;
    Datagram datagram;
    // One byte of room beyond the limit tells a datagram that fits from one too long: with `most`
    // 512, one of 512 bytes comes back whole, one of 600 as 513 bytes.
    datagram.bytes.resize(most + 1);
    const backend::ReceivedDatagram received
        = backend::receiveDatagram(m_socket, datagram.bytes.data(), datagram.bytes.size());
    // A failed read has nothing to hand on: what it lost was one datagram.
    if (received.what != backend::ReceivedDatagram::What::Datagram)
        return std::nullopt;
    datagram.bytes.truncate(received.truncated ? most + 1 : received.size);
    datagram.ipv4 = received.ipv4;
    datagram.port = received.port;
    return datagram;
}

void UdpSocket::setReading(bool on)
{
    m_reading = on;
    if (m_notifier)
        m_notifier->setEnabled(on);
}

void UdpSocket::setReceiveBufferBytes(int bytes)
{
    if (isOpen())
        backend::setReceiveBufferBytes(m_socket, bytes);
}

DatagramSocket::Broadcasts UdpSocket::broadcastAddresses() const
{
    const backend::Interfaces interfaces = backend::interfaces();
    Broadcasts broadcasts;
    broadcasts.addresses = net::broadcastAddresses(interfaces.list);
    // An error comes beside whatever addresses were found, not instead of them.
    if (interfaces.failure.code != 0)
        broadcasts.error = SocketError::call(interfaces.failure.code, interfaces.failure.api);
    return broadcasts;
}

} // namespace net
