#pragma once

#include "net/Connection.h"
#include "texts/BurstReader.h"
#include "texts/Framing.h"
#include "texts/Link.h"
#include "texts/SendWorkers.h"
#include "texts/TextPacer.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>

class QTimerEvent;

namespace texts {

class SendBudget;
class SendScheduler;

// One connection as the chat's roles use it: texts over bursts of bytes.
//
// The wire has no framing: a text is what a connection delivers in one burst, ended by
// the quiet time of the owner's Framing. net's reading thread takes the bytes as they
// come and stamps them, so that a busy thread does not find two texts together; a
// host's link is told of them only past 64 KiB (or at the peer's end), and its poll
// takes them, so that a read does not wake the host's thread.
// Arrived texts wait in the BurstReader until taken (the host takes at most a fair
// share of them a poll; past the Framing's maxWaitingBytes reading stops, and TCP holds
// the rest back). On the way out a text waits, so that texts and bursts coincide, in up
// to four places, in this order:
// 1. TextPacer, for its turn: the owner's Pacing gap after the text before. The host
//    shares half its poll among the texts waiting for one client (2 to 20 ms); a client
//    leaves 600 ms, so that even a host that reads only at its polls takes them one by one.
// 2. The SendScheduler's hold, while the host's poll runs: the poll's texts then go out
//    together, on every sender thread at once.
// 3. The SendScheduler's wake-ups, when its turn is later: one timer for every link,
//    armed to the nanosecond for the earliest turn.
// 4. The net::Connection's queue, while the kernel refuses more (a slow reader), until
//    the socket drains.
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
class TextLink : public QObject, public Link, private net::Connection::Events
{
    Q_OBJECT
public:
    enum class ReadMode {
        OnArrival, // readyRead() whenever a text is complete (the client)
        OnPoll, // no signal; texts wait for takeTexts() (the host's poll)
    };

    // Takes ownership of fd, a connected, non-blocking stream socket. Texts wait their
    // turn on `scheduler`, which is needed when the gap is not 0.
    TextLink(int fd, ReadMode mode, const Framing &framing, const Pacing &pacing = {},
        SendScheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~TextLink() override; // closes without a signal

    bool isOpen() const override { return m_socket.isOpen(); }
    int descriptor() const { return m_socket.descriptor(); }
    // The bytes not yet read into texts: held by the reading thread or waiting in the
    // kernel; 0 when closed.
    qsizetype bytesAvailable() const { return m_socket.bytesAvailable(); }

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
    qsizetype queuedBytes() const { return m_socket.queuedBytes(); }
    qsizetype waitingBytes() const { return queuedBytes() + m_pacer.waitingBytes(); }
    // 0 (the default) means no limit.
    void setSendQueueLimit(qsizetype bytes) { m_queueLimit = bytes; }
    qsizetype sendQueueLimit() const { return m_queueLimit; }
    // The bytes the kernel took and the peer has not acknowledged; 0 when closed.
    qsizetype kernelQueuedBytes() const { return m_socket.kernelQueuedBytes(); }
    // Caps what the kernel holds for sending (SO_SNDBUF).
    void setSendBufferBytes(int bytes) { m_socket.setSendBufferBytes(bytes); }
    // The budget this link's waiting bytes count against, with its peers', together with
    // what its kernel still holds as of its last send.
    void setSendBudget(SendBudget *budget);

    bool noticePeerClose() override;
    void close() override;
    // Hands every waiting text to the kernel now, then closes in order: the user's own
    // leave loses nothing that was said.
    void flushAndClose();
    void abort();

    // Writes what is due now; called again by the scheduler when the next text's turn
    // comes.
    void pump();
    // The same in two halves, so that the scheduler can write many links' texts at
    // once: what is due at `dueNs` becomes `job` (false: nothing to write now), and what
    // the kernel made of it is taken back.
    bool beginWrite(qint64 dueNs, SendWorkers::Job &job);
    void endWrite(const SendWorkers::Job &job);
    // Which came first, among the links of one owner.
    quint64 order() const { return m_order; }
    // The scheduler's wake-up for the text under way (SendScheduler::quietAt).
    void quietTimeCame();

Q_SIGNALS:
    void readyRead();
    void closed();
    // A failed read or send, a limit, or the peer or the network breaking the connection
    // off. Emitted right after closed().
    void failed(const net::SocketError &error);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void readable() override;
    void arrived(const char *data, qsizetype size, qint64 stampNs) override;
    void drained() override;
    void broke(const net::SocketError &error) override;

    bool queue(const QByteArray &text, bool reply);
    // Reads what waits now; false when that closed the link.
    bool readNow();
    void onQuiet();
    void armQuietTimer();
    void textsComplete();
    void holdBackIfFull();
    void account(); // tells the budget how much waits now
    void noteKernelBytes();
    void finishPeerEnd();
    void shut(); // releases the socket, the timer and the turn, without a signal
    void fail(const net::SocketError &error); // closes, then reports

    net::Connection m_socket;
    const ReadMode m_mode;
    const qsizetype m_maxWaitingBytes;
    QBasicTimer m_quietTimer; // without a scheduler
    bool m_quietDue = false; // the scheduler wakes this link for its quiet time
    BurstReader m_reader;
    qint64 m_announced = 0; // texts announced by readyRead()
    TextPacer m_pacer;
    SendScheduler *m_scheduler;
    qsizetype m_queueLimit = 0;
    SendBudget *m_budget = nullptr;
    qsizetype m_accounted = 0;
    qsizetype m_kernelBytes = 0; // what the kernel held at the last write or drain
    QByteArray m_writing; // a text handed to the scheduler's workers
    quint64 m_order;
};

} // namespace texts
