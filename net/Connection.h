#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace net {

class SocketError;

// One connected, non-blocking TCP socket (POSIX), driven by QSocketNotifier on the
// thread that owns it. Both roles use it: the client reads when bytes arrive, the host
// leaves them in the kernel until its poll takes them.
//
// Closing, whatever the cause (the peer's orderly close, a reset, a failed read or
// send, close()), emits closed() at once, inside the call that found it, before any
// error is thrown or signalled. abort() closes without a signal. After closing,
// isOpen() is false, sends are ignored and receiveText() returns nothing.
class Connection : public QObject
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

    bool isOpen() const { return m_fd >= 0; }

    // The bytes waiting in the kernel (FIONREAD); 0 when closed.
    qsizetype bytesAvailable() const;

    // Takes exactly the bytes waiting now (FIONREAD), without blocking; empty when none
    // are waiting. A failed read closes the connection (closed()) and then throws
    // SocketError::call(errno, "recv").
    QByteArray receiveText();

    // Sends without blocking. What the kernel does not take at once is queued and
    // sent as the socket drains, in order. A failed send, or a queue that passes
    // sendQueueLimit(), closes the connection (closed()) and then throws
    // SocketError::call(errno, "send") (ENOBUFS for the limit). Nothing when closed.
    void sendText(const QByteArray &bytes);

    qsizetype queuedBytes() const { return m_queue.size() - m_queueOffset; }
    // 0 (the default) means no limit.
    void setSendQueueLimit(qsizetype bytes) { m_queueLimit = bytes; }
    qsizetype sendQueueLimit() const { return m_queueLimit; }

    // Whether the peer has closed or broken off the connection with nothing left
    // unread; if so, closes it here (closed(), and errorOccurred() for a break). The
    // host calls it right after taking a connection's last bytes, so a client that
    // said something and left is gone within the same poll.
    bool noticePeerClose();

    // Orderly close from this side: closed() is emitted. Nothing when already closed.
    void close();
    // Close without any signal (stopping the server, closing the window).
    void abort();

    int descriptor() const { return m_fd; }

signals:
    void readyRead();
    void closed();
    // A notice that carried an error: the peer or the network broke the connection
    // off (ECONNRESET and the like). Emitted right after closed().
    void errorOccurred(const net::SocketError &error);

private:
    void onReadable();
    void onWritable();
    // Hands bytes to the kernel until it takes no more; returns how many it took.
    // A failure closes the connection and throws like sendText.
    qsizetype sendNow(const char *data, qsizetype size);
    void flushQueue(); // throws like sendText
    void closeSocket(); // releases fd and notifiers, no signal
    void failAndThrow(int errnoCode, const char *api);

    int m_fd = -1;
    ReadMode m_mode;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_queue;
    qsizetype m_queueOffset = 0;
    qsizetype m_queueLimit = 0;
};

} // namespace net
