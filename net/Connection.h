#pragma once

#include "net/Link.h"
#include "net/SocketError.h"

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace net {

// One connected, non-blocking TCP socket (POSIX), driven by QSocketNotifier on the
// thread that owns it. Both roles use it: the client reads when bytes arrive, the host
// leaves them in the kernel until its poll takes them.
//
// Closing, whatever the cause (the peer's orderly close, a reset, a failed read or
// send, close()), emits closed() at once, inside the call that found it, and then
// failed() for a failure. abort() closes without a signal. After closing, isOpen() is
// false, sends are ignored and takeText() returns nothing.
class Connection : public QObject, public Link
{
    Q_OBJECT
public:
    enum class ReadMode {
        OnArrival, // readyRead() whenever bytes are waiting (the client)
        OnPoll, // no readyRead(); bytes wait until receiveText() (the host's poll)
    };

    // Takes ownership of fd, which must be a connected, non-blocking stream socket.
    Connection(int fd, ReadMode mode, QObject *parent = nullptr);
    ~Connection() override; // closes the socket without a signal

    bool isOpen() const override { return m_fd >= 0; }

    // The bytes waiting in the kernel (FIONREAD); 0 when closed.
    qsizetype bytesAvailable() const;

    // Takes exactly the bytes waiting now (FIONREAD), without blocking; empty when none
    // are waiting. A failed read closes the connection (closed()) and reports
    // SocketError::call(errno, "recv").
    QByteArray takeText() override;

    // Sends without blocking. What the kernel does not take at once is queued and
    // sent as the socket drains, in order. A failed send, or a queue that passes
    // sendQueueLimit(), closes the connection (closed()), reports
    // SocketError::call(errno, "send") (ENOBUFS for the limit) and returns false.
    bool send(const QByteArray &bytes) override;

    qsizetype queuedBytes() const { return m_queue.size() - m_queueOffset; }
    // 0 (the default) means no limit.
    void setSendQueueLimit(qsizetype bytes) { m_queueLimit = bytes; }
    qsizetype sendQueueLimit() const { return m_queueLimit; }

    // Whether the peer has closed or broken off the connection with nothing left
    // unread; if so, closes it here (closed(), and failed() for a break).
    bool noticePeerClose() override;

    // Orderly close from this side: closed() is emitted. Nothing when already closed.
    void close() override;
    // Close without any signal (stopping the server, closing the window).
    void abort();

    int descriptor() const { return m_fd; }

Q_SIGNALS:
    void readyRead();
    void closed();
    // A failed read or send, or a notice that carried an error (the peer or the
    // network broke the connection off). Emitted right after closed().
    void failed(const net::SocketError &error);

private:
    void onReadable();
    void onWritable();
    // Hands bytes to the kernel until it takes no more; returns how many it took, or
    // -1 after a failure, which has closed the connection and been reported.
    qsizetype sendNow(const char *data, qsizetype size);
    void flushQueue();
    void closeSocket(); // releases fd and notifiers, no signal
    void fail(int errnoCode, const char *api); // closes, then reports

    int m_fd = -1;
    ReadMode m_mode;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_queue;
    qsizetype m_queueOffset = 0;
    qsizetype m_queueLimit = 0;
};

} // namespace net
