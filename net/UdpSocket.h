#pragma once

#include "net/DatagramSocket.h"
#include "net/SocketHandle.h"

class QSocketNotifier;

namespace net {

// The program's datagram socket: the backend's calls, watched by a notifier on the
// owner's thread (a query or an answer at a time is all that comes).
class UdpSocket final : public DatagramSocket
{
    Q_OBJECT
public:
    using DatagramSocket::DatagramSocket;
    ~UdpSocket() override;

    std::optional<SocketError> open(quint16 port, bool broadcast) override;
    void close() override;
    bool isOpen() const override { return m_socket != NoSocket; }
    quint16 localPort() const override;
    std::optional<SocketError> send(quint32 ipv4, quint16 port, const QByteArray &bytes) override;
    std::optional<Datagram> take(qsizetype most) override;
    void setReading(bool on) override;
    void setReceiveBufferBytes(int bytes) override;
    Broadcasts broadcastAddresses() const override;

private:
    SocketHandle m_socket = NoSocket;
    QSocketNotifier *m_notifier = nullptr;
    bool m_reading = true;
};

} // namespace net
