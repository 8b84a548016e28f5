#pragma once

#include "net/Pipe.h"
#include "texts/Framing.h"
#include "texts/Link.h"
#include "texts/TextReceiver.h"
#include "texts/TextSender.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

namespace texts {

class SendBudget;
class SendTurns;
class Timeline;

// One connection as the chat's roles use it: texts over bursts of bytes.
//
// The wire has no framing: a text is what a connection delivers in one burst, ended by
// the quiet time of the owner's Framing. net's reading thread takes the bytes as they
// come and stamps them, so that a busy thread does not find two texts together; a
// host's link is told of them only past 64 KiB (or at the peer's end), and its poll
// takes them, so that a read does not wake the host's thread. On a network's link the
// longer quiet for a burst on a full segment grows with the link's round trip, and a
// loss seen while a text comes holds it as long (TextReceiver).
// Arrived texts wait in the receive half (TextReceiver) until taken (the host takes at
// most a fair share of them a poll; past the Framing's maxWaitingBytes reading stops, and
// TCP holds the rest back); its quiet time waits on the timeline. On the way out a text
// waits in the send half (TextSender), so that texts and bursts coincide, in up to four
// places, in this order:
// 1. TextPacer, for its turn: the owner's Pacing gap after the text before. The host
//    shares half its poll among the texts waiting for one client (2 to 20 ms); a client
//    leaves 600 ms, so that even a host that reads only at its polls takes them one by one.
//    On a network's link the host's gap is wider where the link needs it (TextSender):
//    by how far the link's delay varies, by the receiver's longer quiet after a text of
//    whole segments or a loss, and until the text before has left the kernel; only as
//    far as the texts waiting together still leave within their stretch.
// 2. The SendTurns' hold, while the host's poll runs: the poll's texts then go out
//    together, on every sender thread at once.
// 3. The SendTurns' wake-ups, when its turn is later: one deadline on the timeline for
//    every link, to the nanosecond, for the earliest turn.
// 4. The pipe's queue, while the kernel refuses more (a slow reader), until it drains.
// Two limits close a link that holds too much, as a failed send (ENOBUFS): its own cap
// (sendQueueLimit(), on everything waiting), and the host's SendBudget, once all links
// together hold more than its total, the kernel's queues included (a link's share counts
// only while the kernel refuses more).
//
// Closing, whatever the cause (the peer's orderly close, a reset, a failed read or send,
// a limit, close()), emits closed() at once, inside the call that found it, and then
// failed() for a failure, with the texts that never went out. A peer that leaves while
// texts of its wait untaken is let go once they are taken. abort() closes without a
// signal. After closing, isOpen() is false, sends are ignored and takeTexts() returns
// nothing.
class TextLink : public QObject, public Link, private net::Pipe::Events, private TextReceiver::Owner
{
    Q_OBJECT
public:
    using ReadMode = TextReceiver::ReadMode;
    // Makes the link's pipe, which tells the link what it finds.
    using PipeMaker = std::function<std::unique_ptr<net::Pipe>(net::Pipe::Events &)>;

    // Everything waits on `timeline`; texts wait their turn on `turns`, which is needed
    // when the gap is not 0.
    TextLink(const PipeMaker &makePipe, Timeline &timeline, ReadMode mode, const Framing &framing,
        const Pacing &pacing = {}, SendTurns *turns = nullptr, QObject *parent = nullptr);
    ~TextLink() override; // closes without a signal

    bool isOpen() const override { return m_pipe->isOpen(); }
    // The bytes not yet read into texts: held by the reading thread or waiting in the
    // kernel; 0 when closed.
    qsizetype bytesAvailable() const { return m_pipe->bytesAvailable(); }

    // Every complete text, in order of arrival.
    QByteArrayList takeTexts() override;
    QByteArrayList takeTexts(qsizetype most) override;
    qsizetype textsWaiting() override;
    // One text, in its turn. A failed send or a limit closes the link and returns false.
    // Nothing goes to a peer that has left.
    bool send(const QByteArray &text) override;
    // A reply: at most one waits, and it goes at the next turn (TextPacer::pushReply).
    bool sendReply(const QByteArray &text);

    // Bytes handed over and not yet taken by the kernel, and texts waiting their turn.
    qsizetype queuedBytes() const { return m_pipe->queuedBytes(); }
    qsizetype waitingBytes() const { return m_sender.waitingBytes(); }
    SendBacklog sendBacklog() const override { return m_sender.backlog(); }
    // As the listener was told when it accepted the connection; 0 for a link opened here.
    quint32 peerAddress() const override { return m_peerAddress; }
    void setPeerAddress(quint32 ipv4) { m_peerAddress = ipv4; }
    // 0 (the default) means no limit.
    void setSendQueueLimit(qsizetype bytes) { m_sender.setQueueLimit(bytes); }
    qsizetype sendQueueLimit() const { return m_sender.queueLimit(); }
    // The bytes the kernel took and the peer has not acknowledged; 0 when closed.
    qsizetype kernelQueuedBytes() const { return m_pipe->kernelQueuedBytes(); }
    // Caps what the kernel holds for sending (SO_SNDBUF).
    void setSendBufferBytes(int bytes) { m_pipe->setSendBufferBytes(bytes); }
    // The budget this link's waiting bytes count against, with its peers', together with
    // what its kernel still holds as of its last send.
    void setSendBudget(SendBudget *budget) { m_sender.setBudget(budget); }

    bool noticePeerClose() override;
    void close() override;
    // Hands every waiting text to the kernel now, then closes in order: the user's own
    // leave loses nothing that was said.
    void flushAndClose();
    void abort();

Q_SIGNALS:
    void readyRead();
    void closed();
    // A failed read or send, a limit, or the peer or the network breaking the connection
    // off. Emitted right after closed().
    void failed(const net::SocketError &error);

private:
    // net::Pipe::Events
    void readable() override;
    void arrived(const char *data, qsizetype size, qint64 stampNs) override;
    void drained() override;
    void broke(const net::SocketError &error) override;
    // TextReceiver::Owner
    void textsCame() override;
    void peerLeft() override;

    bool queue(const QByteArray &text, bool reply);
    void shut(); // releases the pipe, the quiet time and the turns, without a signal
    void fail(const net::SocketError &error); // closes, then reports

    const std::unique_ptr<net::Pipe> m_pipe;
    TextReceiver m_receiver;
    TextSender m_sender;
    quint32 m_peerAddress = 0;
};

} // namespace texts
