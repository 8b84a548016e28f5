#include "texts/TextListener.h"

#include "net/Pipe.h"
#include "net/TcpServer.h"
#include "texts/SendBudget.h"
#include "texts/SendTurns.h"
#include "texts/SendWorkers.h"
#include "texts/TextLink.h"

#include <utility>

namespace texts {

TextListener::TextListener(
    Timeline &timeline, const Framing &framing, const Pacing &pacing, QObject *parent)
    : Listener(parent)
    , m_timeline(timeline)
    , m_framing(framing)
    , m_pacing(pacing)
    , m_server(new net::TcpServer(this))
    , m_turns(std::make_unique<SendTurns>(timeline, SendWorkers::defaultThreads()))
    , m_budget(std::make_unique<SendBudget>())
{
    connect(m_server, &net::TcpServer::accepted, this, &TextListener::onAccepted);
    connect(m_server, &net::TcpServer::failed, this, &Listener::failed);
}

TextListener::~TextListener()
{
    // Every link lets go of the budget as it closes.
    close();
}

bool TextListener::open(quint16 port)
{
    close();
    return m_server->open(port);
}

void TextListener::close()
{
    m_server->close();
    const QList<TextLink *> links = std::exchange(m_links, {});
    for (TextLink *link : links) {
        link->abort();
        // A handler up the stack may still hold it.
        link->deleteLater();
    }
}

bool TextListener::isActive() const
{
    return m_server->isActive();
}

quint16 TextListener::localPort() const
{
    return m_server->localPort();
}

Link *TextListener::link(qsizetype position) const
{
    return position >= 0 && position < m_links.size() ? m_links.at(position) : nullptr;
}

void TextListener::holdSends()
{
    m_turns->hold();
}

void TextListener::writeHeld()
{
    m_turns->writeHeld();
}

void TextListener::onAccepted(net::SocketHandle socket, quint32 peerIpv4)
{
    const auto overSocket
        = [socket](net::Pipe::Events &events) { return net::openConnection(socket, events); };
    auto *link = new TextLink(overSocket, m_timeline, TextLink::ReadMode::OnPoll, m_framing,
        m_pacing, m_turns.get(), this);
    link->setPeerAddress(peerIpv4);
    link->setSendBufferBytes(LinkSendBufferBytes);
    link->setSendQueueLimit(m_sendQueueLimit);
    link->setSendBudget(m_budget.get());
    connect(link, &TextLink::closed, this, [this, link] { onLinkClosed(link); });
    connect(link, &TextLink::failed, this, &Listener::failed);
    m_links.append(link);
    Q_EMIT accepted(link);
}

void TextListener::onLinkClosed(TextLink *link)
{
    m_links.removeOne(link);
    // Not deleted here: the call that found the close is still running on it.
    link->deleteLater();
    // The link shut its socket before it emitted closed(), so its descriptor is already free here.
    m_server->descriptorFreed();
    Q_EMIT dropped(link);
}

void TextListener::setSendBudget(qsizetype total, qsizetype minShare)
{
    // Links keep a plain pointer to the budget they joined, so it may be replaced only while none
    // is open.
    m_budget = std::make_unique<SendBudget>(total, minShare);
}

} // namespace texts
