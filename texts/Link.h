#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace texts {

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
};

} // namespace texts
