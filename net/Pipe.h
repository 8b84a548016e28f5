#pragma once

#include "net/LinkFigures.h"
#include "net/SendLoop.h"
#include "net/SocketError.h"
#include "net/SocketHandle.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace net {

// One connected byte stream, as texts/ sees it: what a platform's sockets must give, and
// nothing of what the bytes mean. The program's pipe is a Connection; a test's may be
// played by hand, on a timeline of its own. Every notice comes through Events on the
// owner's thread and inside the call that found it; a pipe closes only on a failure or
// when told to, without a word.
class Pipe
{
public:
    class Events
    {
    public:
        // Bytes, or the peer's end, wait to be read.
        virtual void readable() = 0;
        // What read() found, in order, stamped with when it arrived (the timeline's
        // clock): as early as the platform can tell, the kernel's receive time where
        // there is one.
        virtual void arrived(const char *data, qsizetype size, qint64 stampNs) = 0;
        // Queued bytes went out; queuedBytes() says whether any still wait.
        virtual void drained() = 0;
        // A read or send failed, and the pipe is closed.
        virtual void broke(const SocketError &error) = 0;

    protected:
        ~Events() = default;
    };

    virtual ~Pipe() = default;

    virtual bool isOpen() const = 0;
    // The bytes read and not yet taken, and those waiting in the kernel; 0 when closed.
    virtual qsizetype bytesAvailable() const = 0;

    // Hands what has been read, and what waits now, to Events::arrived(). False when the
    // read failed: closed, and told as SocketError::call(code, "recv"), or with the call
    // by which reading itself failed.
    virtual bool read() = 0;
    // Whether bytes, an end or a failure wait that read() has not yet handed on.
    virtual bool hasReadAhead() const = 0;
    // How the peer ended, once read() found it: 0 in order, else the error with which it
    // or the network broke the connection off. Reading stops there.
    virtual const std::optional<int> &peerEnd() const = 0;
    // The payload of the peer's full segments as the network carries them, as of the last
    // read(); 0 where that is unknown (a loopback, or a platform that does not say).
    virtual qsizetype segmentBytes() const = 0;
    // The link's figures as of now, from any thread; all 0 when closed.
    virtual LinkFigures linkFigures() const = 0;
    // Stops or resumes reading, so that TCP holds a flood back meanwhile.
    virtual void setReading(bool on) = 0;
    // Tells readable() of bytes only once more than this many wait (0: every read); of
    // the peer's end or a failure at once.
    virtual void setTellingAbove(qsizetype bytes) = 0;

    // Hands bytes over without blocking; what the kernel does not take at once is queued
    // and goes out in order as the pipe drains. False when the send failed: closed, and
    // told as SocketError::call(code, "send").
    virtual bool write(const QByteArray &bytes) = 0;
    // Hands bytes to the kernel as far as it takes them now and nothing more: from any
    // thread, while the owner's thread waits, for bytes that wrote() then accounts for.
    virtual SendResult sendNow(const char *data, qsizetype size) const = 0;
    virtual bool wrote(const QByteArray &bytes, const SendResult &result) = 0;
    virtual qsizetype queuedBytes() const = 0;
    // The bytes the kernel took and the peer has not yet acknowledged, as far as the
    // platform tells; 0 when closed.
    virtual qsizetype kernelQueuedBytes() const = 0;
    // Caps what the kernel holds for sending.
    virtual void setSendBufferBytes(int bytes) = 0;
    // Hands the queue and then bytes to the kernel as far as it takes them at once, and
    // closes; false when the send failed (and was told).
    virtual bool writeAndClose(const QByteArray &bytes) = 0;
    virtual void close() = 0;
};

// The program's pipe over a connected, non-blocking stream socket, which it then owns:
// a Connection, watched from the calling thread.
std::unique_ptr<Pipe> openConnection(SocketHandle socket, Pipe::Events &events);

} // namespace net
