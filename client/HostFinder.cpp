#include "client/HostFinder.h"

#include "chat/Discovery.h"
#include "chat/ScreenText.h"
#include "chat/StrToInt.h"
#include "net/UdpSocket.h"
#include "texts/Timeline.h"

#include <QRandomGenerator>
#include <algorithm>

namespace client {

QString FoundHost::address() const
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ipv4 >> 24)
        .arg((ipv4 >> 16) & 0xff)
        .arg((ipv4 >> 8) & 0xff)
        .arg(ipv4 & 0xff);
}

HostFinder::HostFinder(texts::Timeline &timeline, QObject *parent)
    : QObject(parent)
    , m_make([] { return std::make_unique<net::UdpSocket>(); })
    , m_over(timeline, [this] { finish(); })
{ }

HostFinder::~HostFinder() = default;

bool HostFinder::find(const QString &portText)
{
    if (m_searching)
        return false;
    const chat::Port port = chat::portNumber(portText);
    if (!port.error.isEmpty()) {
        Q_EMIT failed(port.error);
        return false;
    }
    std::unique_ptr<net::DatagramSocket> socket = m_make();
    if (const std::optional<net::SocketError> error = socket->open(0, true)) {
        Q_EMIT failed(error->message());
        return false;
    }
    const net::DatagramSocket::Broadcasts broadcasts = socket->broadcastAddresses();
    if (broadcasts.addresses.isEmpty() && broadcasts.error) {
        Q_EMIT failed(broadcasts.error->message());
        return false;
    }
    // A token of this search's own: an answer to another search, or to none, is not
    // taken for one to this.
    m_token = QRandomGenerator::system()->generate();
    const QByteArray query = chat::discovery::query(m_token);
    std::optional<net::SocketError> firstFailure;
    qsizetype sent = 0;
    for (const quint32 address : broadcasts.addresses) {
        const std::optional<net::SocketError> error = socket->send(address, port.number, query);
        if (!error)
            ++sent;
        else if (!firstFailure)
            firstFailure = error;
    }
    if (sent == 0 && firstFailure) {
        Q_EMIT failed(firstFailure->message());
        return false;
    }
    connect(socket.get(), &net::DatagramSocket::readable, this, &HostFinder::onReadable);
    m_socket = std::move(socket);
    m_networks = sent;
    m_found.clear();
    m_searching = true;
    // With no network to ask there is nothing to wait for.
    m_over.after(sent > 0 ? WaitNs : 0);
    return true;
}

void HostFinder::cancel()
{
    m_over.cancel();
    m_socket.reset();
    m_found.clear();
    m_searching = false;
}

bool HostFinder::isSearching() const
{
    return m_searching;
}

void HostFinder::onReadable()
{
    while (m_socket) {
        const std::optional<net::DatagramSocket::Datagram> datagram
            = m_socket->take(chat::discovery::QueryBytes);
        if (!datagram)
            return;
        const std::optional<chat::discovery::Answer> answer
            = chat::discovery::parseAnswer(datagram->bytes, m_token);
        if (!answer || m_found.size() >= MaxFound)
            continue;
        const FoundHost host { datagram->ipv4, answer->port, answer->users,
            chat::shownText(answer->nickname, chat::MaxShownName) };
        // A host on two of the networks asked answers on each: listed once.
        const bool known
            = std::any_of(m_found.cbegin(), m_found.cend(), [&](const FoundHost &found) {
                  return found.ipv4 == host.ipv4 && found.port == host.port;
              });
        if (!known)
            m_found.append(host);
    }
}

void HostFinder::finish()
{
    // What came by now is taken before the socket goes.
    onReadable();
    m_socket.reset();
    m_searching = false;
    QList<FoundHost> found = std::exchange(m_found, {});
    std::sort(found.begin(), found.end(), [](const FoundHost &a, const FoundHost &b) {
        return std::pair(a.ipv4, a.port) < std::pair(b.ipv4, b.port);
    });
    Q_EMIT finished(found, m_networks);
}

} // namespace client
