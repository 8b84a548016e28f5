#include "server/QueryAnswerer.h"

#include "chat/Discovery.h"
#include "net/DatagramSocket.h"
#include "texts/Timeline.h"

#include <algorithm>

namespace server {

namespace {

// A sender's address that no answer may go to: none, every network's, a group's
// (multicast) or the reserved range above it.
bool answerable(quint32 ipv4, quint16 port)
{
    return ipv4 != 0 && (ipv4 >> 28) < 0xe && port != 0;
}

} // namespace

QueryAnswerer::QueryAnswerer(const UserTable &table, texts::Timeline &timeline, QObject *parent)
    : QObject(parent)
    , m_table(table)
    , m_timeline(timeline)
    , m_readAgain(timeline, [this] {
        if (m_socket)
            m_socket->setReading(true);
    })
{ }

QueryAnswerer::~QueryAnswerer() = default;

void QueryAnswerer::start(quint16 port)
{
    stop();
    if (!m_make)
        return;
    std::unique_ptr<net::DatagramSocket> socket = m_make();
    // Not opened for broadcasts: an answer reaches its asker alone, whatever address a
    // query gives as its sender.
    if (const std::optional<net::SocketError> error = socket->open(port, false)) {
        Q_EMIT notListening(
            QStringLiteral("Этот чат не отвечает на поиск в сети (UDP, порт %1): %2")
                .arg(QString::number(port), error->message()));
        return;
    }
    socket->setReceiveBufferBytes(ReceiveBufferBytes);
    connect(socket.get(), &net::DatagramSocket::readable, this, &QueryAnswerer::onReadable);
    m_socket = std::move(socket);
    m_port = port;
}

void QueryAnswerer::stop()
{
    m_readAgain.cancel();
    m_socket.reset();
    m_answers.reset();
    m_reads.reset();
}

bool QueryAnswerer::isListening() const
{
    return m_socket && m_socket->isOpen();
}

void QueryAnswerer::onReadable()
{
    while (m_socket) {
        const qint64 now = m_timeline.nowNs();
        if (m_reads.nextFreeNs(now) > now) {
            // Until then the kernel holds what comes, and drops what it has no room for.
            m_socket->setReading(false);
            m_readAgain.at(m_reads.nextFreeNs(now));
            return;
        }
        const std::optional<net::DatagramSocket::Datagram> datagram
            = m_socket->take(chat::discovery::QueryBytes);
        if (!datagram)
            return;
        m_reads.take(now);
        const std::optional<quint32> token = chat::discovery::parseQuery(datagram->bytes);
        if (token && answerable(datagram->ipv4, datagram->port) && m_answers.take(now))
            answer(*token, datagram->ipv4, datagram->port);
    }
}

void QueryAnswerer::answer(quint32 token, quint32 ipv4, quint16 port)
{
    const auto users = std::count_if(m_table.cbegin(), m_table.cend(),
        [](const TUserList &user) { return user.Status != TUserList::Free; });
    // A send that fails loses one answer; the asker finds the chat by asking again.
    m_socket->send(
        ipv4, port, chat::discovery::answer(token, m_port, quint16(users), m_table[0].Name));
}

} // namespace server
