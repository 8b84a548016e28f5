/*
 * Stands in for datagram sockets by letting each one work directly on the shared FakeNetwork. An
 * open socket enters itself as m_open, which is where deliver() finds it, and takes itself out in
 * close(). Sends are appended to the network's `sent`, while arrivals queue in the socket until
 * take().
 */
#include "support/FakeNetwork.h"

#include <cerrno>

class FakeNetwork::Socket final : public net::DatagramSocket
{
public:
    explicit Socket(FakeNetwork &network)
        : m_network(network)
    { }
    // Closing here keeps the network from pointing to a destroyed socket; the network must
    // therefore outlive its sockets.
    ~Socket() override { close(); }

    std::optional<net::SocketError> open(quint16 port, bool broadcast) override
    {
        // Frees the socket's own place first, so reopening it does not run into the check for
        // another open socket below.
        close();
        // Taken out as it is read, so one refusal stops one open; refuseSends is only copied and
        // goes on failing sends.
        if (std::optional<net::SocketError> refused = std::exchange(m_network.refuseOpen, {}))
            return refused;
        if (m_network.m_open)
            return net::SocketError::call(EADDRINUSE, "bind");
        // Port 0 gets a number by the count of earlier opens: 50000 if there were none, 50001
        // after one. It is never 0, which stands for closed.
        m_port = port ? port : quint16(50000 + m_network.opened);
        m_broadcast = broadcast;
        ++m_network.opened;
        m_network.m_open = this;
        return std::nullopt;
    }
    void close() override
    {
        if (m_network.m_open == this)
            m_network.m_open = nullptr;
        m_port = 0;
        m_queue.clear();
    }
    bool isOpen() const override { return m_port != 0; }
    quint16 localPort() const override { return m_port; }
    std::optional<net::SocketError> send(
        quint32 ipv4, quint16 port, const QByteArray &bytes) override
    {
        if (!isOpen())
            return std::nullopt;
        if (m_network.refuseSends)
            return m_network.refuseSends;
        m_network.sent.append({ ipv4, port, bytes, m_port });
        return std::nullopt;
    }
    std::optional<Datagram> take(qsizetype most) override
    {
        if (m_queue.empty())
            return std::nullopt;
        Datagram datagram = std::move(m_queue.front());
        m_queue.pop_front();
        // One byte more than asked for is kept, so the caller can tell a datagram that was too
        // long: with `most` at 512, one of 600 bytes comes out as 513.
        datagram.bytes.truncate(most + 1);
        return datagram;
    }
    void setReading(bool on) override
    {
        m_reading = on;
        // What came while reading was off raised no signal, so it is announced now.
        if (on && !m_queue.empty())
            Q_EMIT readable();
    }
    void setReceiveBufferBytes(int bytes) override { m_network.receiveBufferBytes = bytes; }
    Broadcasts broadcastAddresses() const override
    {
        return { m_network.broadcasts, m_network.broadcastsError };
    }

    void arrive(Datagram datagram)
    {
        m_queue.push_back(std::move(datagram));
        if (m_reading)
            Q_EMIT readable();
    }
    bool reading() const { return m_reading; }
    bool broadcast() const { return m_broadcast; }
    qsizetype waiting() const { return qsizetype(m_queue.size()); }

private:
    FakeNetwork &m_network;
    quint16 m_port = 0;
    bool m_broadcast = false;
    bool m_reading = true;
    std::deque<Datagram> m_queue;
};

net::DatagramSocketMaker FakeNetwork::maker()
{
    // The maker holds a plain pointer to this network and must not be used after it is gone.
    return [this] { return std::make_unique<Socket>(*this); };
}

bool FakeNetwork::deliver(const QByteArray &bytes, quint32 fromIpv4, quint16 fromPort)
{
    if (!m_open)
        return false;
    m_open->arrive({ bytes, fromIpv4, fromPort });
    return true;
}

bool FakeNetwork::isOpen() const
{
    return m_open != nullptr;
}

quint16 FakeNetwork::openPort() const
{
    return m_open ? m_open->localPort() : 0;
}

bool FakeNetwork::openForBroadcast() const
{
    return m_open && m_open->broadcast();
}

bool FakeNetwork::reading() const
{
    return m_open && m_open->reading();
}

qsizetype FakeNetwork::waiting() const
{
    return m_open ? m_open->waiting() : 0;
}
