#pragma once

#include "net/BurstReader.h"
#include "net/Link.h"
#include "net/SendWorkers.h"
#include "net/SocketError.h"
#include "net/TextPacer.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <optional>

class QSocketNotifier;
class QTimerEvent;

namespace net {

class SendBudget;
class SendScheduler;

// One connected, non-blocking TCP socket (POSIX), driven by QSocketNotifier on the
// thread that owns it. Both roles use it. It reads as bytes arrive and splits them into
// texts by time (BurstReader): the client acts on each text as it completes, the host
// keeps them for its poll. It sends text by text with the gap its owner sets
// (TextPacer).
//
// Closing, whatever the cause (the peer's orderly close, a reset, a failed read or
// send, close()), emits closed() at once, inside the call that found it, and then
// failed() for a failure. A peer that leaves while texts of its wait untaken is let go
// once they are taken. abort() closes without a signal. After closing, isOpen() is
// false, sends are ignored and takeTexts() returns nothing.
class Connection : public QObject, public Link
{
    Q_OBJECT
public:
    enum class ReadMode {
        OnArrival, // readyRead() whenever a text is complete (the client)
        OnPoll, // no signal; texts wait for takeTexts() (the host's poll)
    };

    struct Pacing
    {
        qint64 minGapNs = 0; // 0: every text goes out at once
        qint64 maxGapNs = 0;
        qint64 spreadNs = 0; // shared out among the texts waiting (TextPacer)
        qsizetype flushAbove = 0; // more texts waiting than this go out together; 0: never
    };

    // Takes ownership of fd, which must be a connected, non-blocking stream socket.
    // Texts wait their turn on `scheduler`, which is needed when the gap is not 0.
    Connection(int fd, ReadMode mode, QObject *parent = nullptr);
    Connection(
        int fd, ReadMode mode, Pacing pacing, SendScheduler *scheduler, QObject *parent = nullptr);
    ~Connection() override; // closes the socket without a signal

    bool isOpen() const override { return m_fd >= 0; }

    // The bytes waiting in the kernel (FIONREAD); 0 when closed.
    qsizetype bytesAvailable() const;

    // Every complete text, in order of arrival. A failed read closes the connection
    // (closed()) and reports SocketError::call(errno, "recv").
    QByteArrayList takeTexts() override;

    // Sends one text without blocking, in its turn. What the kernel does not take at
    // once is queued and sent as the socket drains, in order. A failed send, or texts
    // and bytes waiting past sendQueueLimit(), close the connection (closed()), report
    // SocketError::call(errno, "send") (ENOBUFS for the limit), with the texts that did
    // not go out, and return false. Nothing goes to a peer that has left.
    bool send(const QByteArray &text) override;
    // Takes back a text equal to `text` that still waits its turn; false when none does.
    bool withdraw(const QByteArray &text);

    // Bytes handed over and not yet taken by the kernel, and texts waiting their turn.
    qsizetype queuedBytes() const { return m_queue.size() - m_queueOffset; }
    qsizetype waitingBytes() const { return queuedBytes() + m_pacer.waitingBytes(); }
    // 0 (the default) means no limit.
    void setSendQueueLimit(qsizetype bytes) { m_queueLimit = bytes; }
    // The budget this connection's waiting bytes count against, with its peers'.
    void setSendBudget(SendBudget *budget);
    qsizetype sendQueueLimit() const { return m_queueLimit; }

    // Whether the peer has left with no text of its untaken; if so, closes it here
    // (closed(), and failed() for a break).
    bool noticePeerClose() override;

    // Orderly close from this side: closed() is emitted. Nothing when already closed.
    void close() override;
    // Hands every waiting text to the kernel now, then closes in order: the user's own
    // leave loses nothing that was said.
    void flushAndClose();
    // Close without any signal (stopping the server, closing the window).
    void abort();

    int descriptor() const { return m_fd; }

    // Writes what is due now; called again by the scheduler when the next text's turn
    // comes.
    void pump();
    // The same in two halves, so that the scheduler can write many connections' texts
    // at once: what is due at `dueNs` becomes `job` (false: nothing to write now), and
    // what the kernel made of it is taken back.
    bool beginWrite(qint64 dueNs, SendWorkers::Job &job);
    void endWrite(const SendWorkers::Job &job);
    // Which came first, among the connections of one owner.
    quint64 order() const { return m_order; }

Q_SIGNALS:
    void readyRead();
    void closed();
    // A failed read or send, or a notice that carried an error (the peer or the
    // network broke the connection off). Emitted right after closed().
    void failed(const net::SocketError &error);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void onReadable();
    void onWritable();
    void onQuiet();
    // Reads what waits in the kernel, as arrived at `stampNs`.
    void readArrived(qint64 stampNs);
    void textsComplete();
    // Hands bytes to the kernel until it takes no more; returns how many it took, or
    // -1 after a failure, which has closed the connection and been reported.
    qsizetype sendNow(const char *data, qsizetype size);
    void write(const QByteArray &bytes);
    // Queues what the kernel did not take of bytes.
    void keepUnsent(const QByteArray &bytes, qsizetype sent);
    void flushQueue();
    void closeSocket(); // releases fd, notifiers and timers, no signal
    void account(); // tells the budget how much waits now
    void finishPeerEnd();
    void fail(int errnoCode, const char *api); // closes, then reports

    int m_fd = -1;
    ReadMode m_mode;
    // Of its own QObjects only what every connection needs: a host holds hundreds of
    // them. The write notifier comes with the first text the kernel does not take at
    // once, and the quiet timer is a plain one.
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QBasicTimer m_quietTimer;
    BurstReader m_reader;
    qint64 m_announced = 0; // texts announced by readyRead()
    // How the peer ended, once it has: 0 in order, else the error. Acted on once its
    // texts are taken.
    std::optional<int> m_peerEnd;
    TextPacer m_pacer;
    SendScheduler *m_scheduler;
    QByteArray m_queue;
    qsizetype m_queueOffset = 0;
    qsizetype m_queueLimit = 0;
    SendBudget *m_budget = nullptr;
    qsizetype m_accounted = 0;
    QByteArray m_writing; // a text handed to the scheduler's workers
    quint64 m_order;
};

} // namespace net
