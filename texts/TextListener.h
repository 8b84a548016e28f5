#pragma once

#include "net/SocketHandle.h"
#include "texts/Framing.h"
#include "texts/Listener.h"

#include <QList>
#include <memory>

namespace net {
class TcpServer;
}

namespace texts {

class SendBudget;
class SendTurns;
class TextLink;
class Timeline;

// The host's side: a listening socket whose accepted connections become links, kept in
// order of acceptance. They keep their texts for the host's poll, send with the host's
// gaps between two texts, and have a send queue limit of sendQueueLimit() and a budget
// for all of them together.
class TextListener : public Listener
{
    Q_OBJECT
public:
    static constexpr qsizetype DefaultSendQueueLimit = 4 * 1024 * 1024;
    // What the kernel may hold for sending on each link (SO_SNDBUF; it keeps twice this
    // with its bookkeeping, about 370 KiB of bytes): a reader at full speed is never over
    // its minimum share with a 512 KiB line however late the host's loop turns, and a
    // thousand stalled readers cannot take the machine's TCP memory (bench/FLOODS.md).
    static constexpr int LinkSendBufferBytes = 256 * 1024;

    TextListener(Timeline &timeline, const Framing &framing, const Pacing &pacing,
        QObject *parent = nullptr);
    ~TextListener() override; // closes everything without signals

    bool open(quint16 port) override;
    void close() override;
    bool isActive() const override;
    quint16 localPort() const override;

    qsizetype linkCount() const override { return m_links.size(); }
    Link *link(qsizetype position) const override;
    void holdSends() override;
    void writeHeld() override;

    // The open links in order of acceptance (see Listener).
    QList<TextLink *> links() const { return m_links; }

    void setSendQueueLimit(qsizetype bytes) { m_sendQueueLimit = bytes; }
    // What all links may hold back together (SendBudget), for the next open().
    void setSendBudget(qsizetype total, qsizetype minShare);

private:
    void onAccepted(net::SocketHandle socket, quint32 peerIpv4);
    void onLinkClosed(TextLink *link);

    Timeline &m_timeline;
    const Framing m_framing;
    const Pacing m_pacing;
    net::TcpServer *m_server;
    std::unique_ptr<SendTurns> m_turns; // the gaps between texts, for every link
    std::unique_ptr<SendBudget> m_budget; // what all links may hold back together
    QList<TextLink *> m_links; // the open ones; closed ones are deleted later
    qsizetype m_sendQueueLimit = DefaultSendQueueLimit;
};

} // namespace texts
