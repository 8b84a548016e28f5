#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

namespace texts {

// What a link has yet to send: the texts sent and not yet handed to the kernel
// (waiting their turn, or one partly handed over), and whether they wait on the peer,
// whose kernel takes no more for now, rather than on their turns.
struct SendBacklog
{
    qsizetype texts = 0;
    bool waitingOnPeer = false;
};

// One connection, as the chat's roles use it. Its failures are not returned here but
// reported by whoever owns it (Listener::failed, Connector::failed), after the close.
class Link
{
public:
    virtual ~Link() = default;

    virtual bool isOpen() const = 0;
    // Sends one text without blocking; what the system does not take at once is queued.
    // False when the send failed and closed the link. Nothing happens when closed.
    virtual bool send(const QByteArray &text) = 0;
    // The texts that have arrived whole since the last take, in order; none when none
    // did (or the read failed and closed the link).
    virtual QByteArrayList takeTexts() = 0;
    // The same, but at most `most` of them, the oldest; the rest wait for the next take.
    virtual QByteArrayList takeTexts(qsizetype most) = 0;
    // How many complete texts wait to be taken now.
    virtual qsizetype textsWaiting() = 0;
    // Whether the peer has left with no text of its untaken; if so the link closes
    // here. A client that said its last words and went is thus gone within the same poll.
    virtual bool noticePeerClose() = 0;
    // Orderly close from this side.
    virtual void close() = 0;

    // The peer's IPv4 address (host byte order), by which the host shares its polls out;
    // 0 where it is not known.
    virtual quint32 peerAddress() const = 0;
    // See SendBacklog; nothing when closed.
    virtual SendBacklog sendBacklog() const = 0;
};

} // namespace texts
