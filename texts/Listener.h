#pragma once

#include "net/SocketError.h"

#include <QObject>

namespace texts {

class Link;

// What the host needs of its listening socket: listening on a port, the accepted links
// in order of acceptance, and one signal for every failure.
class Listener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts listening on all local IPv4 addresses; false when it failed (failed() has
    // been emitted).
    virtual bool open(quint16 port) = 0;
    // Closes the listening socket and every link at once, without any signal.
    virtual void close() = 0;
    virtual bool isActive() const = 0;
    // The port actually bound (the system's choice for port 0); 0 when inactive.
    virtual quint16 localPort() const = 0;

    // The open links in order of acceptance. A link that closes drops out at once; the
    // object lives on until control is back in the event loop.
    virtual qsizetype linkCount() const = 0;
    virtual Link *link(qsizetype position) const = 0;

    // Until writeHeld(), texts sent on the links wait, so that they go out together; a
    // failed write is reported from writeHeld().
    virtual void holdSends() { }
    virtual void writeHeld() { }

Q_SIGNALS:
    void accepted(texts::Link *link);
    // Emitted inside the call that found the close (a send, a read, a notice).
    void dropped(texts::Link *link);
    // A failed call, a broken-off link (right after its dropped()), a failed accept.
    void failed(const net::SocketError &error);
};

} // namespace texts
