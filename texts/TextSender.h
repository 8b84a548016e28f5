#pragma once

#include "texts/Framing.h"
#include "texts/Link.h"
#include "texts/SendTurns.h"
#include "texts/TextPacer.h"

#include <QByteArray>
#include <QByteArrayList>

namespace net {
class Pipe;
}

namespace texts {

class SendBudget;
class Timeline;

// The send half of a link: its texts wait their turn (TextPacer) on the owner's
// SendTurns, and while it holds them; then they are handed to the pipe, whose queue
// keeps what the kernel refuses. What waits counts against the link's own cap and the
// host's SendBudget.
// On a network's link the link's figures, as of each text's send and of the next one's
// turn, widen the gap after it (TextPacer::setLinkGap(), as far as the stretch allows):
// by how much closer the link's varying delay may bring two texts
// (linkquality::jitterNs()), and by the receiver's longer quiet after a text of whole
// segments, or of several segments during which the link sent a segment again (the
// receiver may have seen the loss). And the next text waits until the one before has
// left the kernel, or after a loss until all that was sent is acknowledged: until then
// TCP would carry the two in one burst. A loopback, and a platform that tells none of
// it, keep the Pacing's gaps.
class TextSender final : private SendTurns::Sender
{
public:
    // `turns` is needed when the gap is not 0. The receiver ends its texts by `framing`,
    // as this end does.
    TextSender(net::Pipe &pipe, Timeline &timeline, const Framing &framing, const Pacing &pacing,
        SendTurns *turns);
    ~TextSender();
    TextSender(const TextSender &) = delete;
    TextSender &operator=(const TextSender &) = delete;

    // One text in its turn, or a reply at the next turn (TextPacer::pushReply). False when
    // the link now holds more than a limit allows; a failed write has closed the pipe.
    bool send(const QByteArray &text, bool reply);

    // Handed to the pipe and not yet taken by the kernel, and waiting their turn.
    qsizetype waitingBytes() const;
    // The same in texts (Link::sendBacklog()): the pipe's queue holds at most the rest of
    // one, since the next is handed over only once it is empty.
    SendBacklog backlog() const;
    // 0 means no limit.
    void setQueueLimit(qsizetype bytes) { m_queueLimit = bytes; }
    qsizetype queueLimit() const { return m_queueLimit; }
    // See TextLink::setSendBudget().
    void setBudget(SendBudget *budget);

    // The pipe's notice that queued bytes went out.
    void drained();
    // Every text still waiting its turn, which will not go out that way.
    QByteArrayList takeWaiting() { return m_pacer.drop(); }
    // Takes no more turns and lets go of the budget: the link is closing. Returns the
    // texts that never went out.
    QByteArrayList stop();

private:
    bool beginWrite(qint64 dueNs, SendWorkers::Job &job) override;
    void endWrite(const SendWorkers::Job &job) override;
    // Writes what is due now.
    void pump();
    // Whether a text may be taken by dueNs; if not, the next turn or look is set.
    bool mayWrite(qint64 dueNs);
    // Whether the text before has gone as far as the link needs for the next to follow;
    // if not, the next look is set.
    bool linkReady();
    // What the link's figures as of a text's send make the next one wait.
    void sent(qsizetype size, const net::LinkFigures &figures);
    // What the next text waits for after one of `size`, perhaps broken by a loss.
    void needAfter(qsizetype size, const net::LinkFigures &figures, bool lost);
    void account(); // tells the budget how much waits now
    void noteKernelBytes();

    net::Pipe &m_pipe;
    Timeline &m_timeline;
    TextPacer m_pacer;
    SendTurns *m_turns;
    qsizetype m_queueLimit = 0;
    SendBudget *m_budget = nullptr;
    qsizetype m_accounted = 0;
    qsizetype m_kernelBytes = 0; // what the kernel held at the last write or drain
    QByteArray m_writing; // a text handed to the turns' workers

    enum class LinkKind { Unknown, Network, Plain }; // as the first send's figures tell
    enum class Awaiting { Nothing, Tail, Acknowledged }; // before the next text
    const qint64 m_segmentQuietNs; // the receiver's least, the Framing's
    LinkKind m_link = LinkKind::Unknown;
    Awaiting m_awaiting = Awaiting::Nothing;
    qint64 m_retransmissions = 0; // as of the last send
    qint64 m_lookEveryNs = 0; // while awaiting
    qint64 m_awaitUntilNs = -1; // at most, as of the first look; -1: not looked yet
    qsizetype m_lastSize = 0; // of the last text sent
};

} // namespace texts
