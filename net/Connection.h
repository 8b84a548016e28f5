#pragma once

#include "net/Pipe.h"
#include "net/Poller.h"
#include "net/ReadingThread.h"
#include "net/SendLoop.h"
#include "net/SocketError.h"
#include "net/SocketHandle.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace net {

// One connected, non-blocking TCP socket: the program's Pipe, on the platform's calls
// (Backend.h). The process's ReadingThread reads it as bytes come; its own thread's
// Poller tells it so, and when the kernel takes bytes again. It tells its owner, through
// Events and inside the call that found it, that bytes can be read, that queued bytes
// went out, and that a call failed (which has closed it). It closes only on a failure or
// when told to, without a word; destroying it closes it too. Where the thread's poller or
// the reading thread cannot be had, it fails from the event loop as a read would.
class Connection final : public Pipe, private Poller::Watched
{
public:
    using Events = Pipe::Events;

    // Takes ownership of the socket, which must be connected, non-blocking and a
    // stream, and watches it from the calling thread.
    Connection(SocketHandle socket, Events &events);
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const override { return m_socket != NoSocket; }
    SocketHandle descriptor() const { return m_socket; }
    // The bytes read and not yet taken, and those waiting in the kernel (FIONREAD); 0
    // when closed.
    qsizetype bytesAvailable() const override;

    // Takes what the reading thread read, then (unless reading is held back) reads what
    // still waits, at most ReadPerActivation in all, into Events::arrived(), each piece
    // stamped with when the kernel received it. False when the read failed: the
    // connection is closed and the failure told, as SocketError::call(code, "recv"), or
    // with the call by which reading itself failed ("epoll_wait", "epoll_create1", ...).
    bool read() override;
    // Whether the reading thread found bytes, an end or a failure that read() has not
    // yet handed on.
    bool hasReadAhead() const override;
    // How the peer ended, once read() found it: 0 in order, else the error with which it
    // or the network broke the connection off. Reading stops there.
    const std::optional<int> &peerEnd() const override { return m_peerEnd; }
    // The payload of the peer's full segments as a network carries them, as of the last
    // read(); 0 where unknown (backend::segmentBytes()).
    qsizetype segmentBytes() const override { return m_segmentBytes; }
    // The link's figures as of now (backend::linkFigures()), from any thread; all 0
    // when closed.
    LinkFigures linkFigures() const override;
    // Stops or resumes watching for bytes, so that TCP holds a flood back meanwhile.
    void setReading(bool on) override;
    // Tells readable() of bytes only once the reading thread holds more than this many
    // (0, at first: every read); of the peer's end or a failure at once. For an owner
    // that takes bytes at times of its own, to which each read would be a wake-up only.
    void setTellingAbove(qsizetype bytes) override;

    // Hands bytes to the kernel without blocking; what it does not take at once is
    // queued, shared rather than copied, and goes out in order as the socket drains.
    // False when the send failed: closed, and told as SocketError::call(code, "send").
    bool write(const QByteArray &bytes) override;
    // The same for bytes already handed to the kernel elsewhere, with what it made of them.
    SendResult sendNow(const char *data, qsizetype size) const override;
    bool wrote(const QByteArray &bytes, const SendResult &result) override;
    qsizetype queuedBytes() const override { return m_queue.size() - m_queueOffset; }
    // The bytes the kernel took and the peer has not yet acknowledged, where the platform
    // tells (backend::unacknowledgedBytes()); 0 when closed.
    qsizetype kernelQueuedBytes() const override;
    // Caps what the kernel holds for sending on this connection (SO_SNDBUF; the kernel
    // doubles it for its bookkeeping).
    void setSendBufferBytes(int bytes) override;
    // Hands the queue and then bytes to the kernel as far as it takes them at once, and
    // closes; false when the send failed (and was told).
    bool writeAndClose(const QByteArray &bytes) override;
    void close() override;

    // One activation reads at most this much, so that a flood cannot hold the thread.
    static constexpr qsizetype ReadPerActivation = 1024 * 1024;

private:
    void readable() override;
    void writable() override;
    void watch();
    bool handOver(const char *data, qsizetype size, qsizetype *sent);
    void keepUnsent(const QByteArray &bytes, qsizetype sent);
    void armReading(Inbound &inbound); // with its mutex held
    void fail(int code, const char *api); // closes, then tells

    SocketHandle m_socket = NoSocket;
    Events &m_events;
    std::shared_ptr<Poller> m_poller;
    quint64 m_key = 0;
    std::shared_ptr<ReadingThread> m_readingThread;
    std::shared_ptr<Inbound> m_inbound;
    quint64 m_inboundKey = 0;
    std::optional<int> m_peerEnd;
    qsizetype m_segmentBytes = 0;
    QByteArray m_queue;
    qsizetype m_queueOffset = 0;
};

} // namespace net
