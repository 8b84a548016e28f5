/*
 * Joins one pipe to a receive half and a send half, and ends the connection for both. Pipe events
 * go to the half they concern, outgoing texts pass through queue(), and the receiver reports back
 * through textsCame() and peerLeft(). The closing paths call shut() before they emit closed(), so
 * slots find the link already shut.
 */
#include "texts/TextLink.h"

#include <limits>

namespace texts {

// The pipe is built first, since both halves refer to it, and destroyed last. makePipe must not
// return null, nor let events fire while it runs: the halves they are passed to do not exist yet.
TextLink::TextLink(const PipeMaker &makePipe, Timeline &timeline, ReadMode mode,
    const Framing &framing, const Pacing &pacing, SendTurns *turns, QObject *parent)
    : QObject(parent)
    , m_pipe(makePipe(*this))
    , m_receiver(*m_pipe, timeline, mode, framing, *this)
    , m_sender(*m_pipe, timeline, framing, pacing, turns)
{ }

TextLink::~TextLink()
{
    shut();
}

QByteArrayList TextLink::takeTexts()
{
    return takeTexts(std::numeric_limits<qsizetype>::max());
}

QByteArrayList TextLink::takeTexts(qsizetype most)
{
    return m_receiver.takeTexts(most);
}

qsizetype TextLink::textsWaiting()
{
    return m_receiver.textsWaiting();
}

bool TextLink::send(const QByteArray &text)
{
    return queue(text, false);
}

bool TextLink::sendReply(const QByteArray &text)
{
    return queue(text, true);
}

bool TextLink::queue(const QByteArray &text, bool reply)
{
    // A peer that has left gets nothing more; its end is reported once its texts are in.
    if (!isOpen() || text.isEmpty() || m_pipe->peerEnd())
        return true;
    if (!m_sender.send(text, reply)) {
        fail(net::SocketError::noBufferSpace("send"));
        return false;
    }
    return isOpen();
}

void TextLink::close()
{
    if (!isOpen())
        return;
    shut();
    Q_EMIT closed();
}

void TextLink::flushAndClose()
{
    if (!isOpen())
        return;
    QByteArray rest;
    // The pacing gaps are skipped: waiting texts "ab" and "cd" leave as "abcd", which the peer may
    // read as one text.
    for (const QByteArray &text : m_sender.takeWaiting())
        rest += text;
    if (!m_pipe->writeAndClose(rest))
        return;
    shut();
    Q_EMIT closed();
}

void TextLink::abort()
{
    shut();
}

bool TextLink::noticePeerClose()
{
    return m_receiver.noticePeerClose();
}

void TextLink::readable()
{
    m_receiver.readable();
}

void TextLink::arrived(const char *data, qsizetype size, qint64 stampNs)
{
    m_receiver.arrived(data, size, stampNs);
}

void TextLink::drained()
{
    m_sender.drained();
}

void TextLink::broke(const net::SocketError &error)
{
    fail(error);
}

void TextLink::textsCame()
{
    Q_EMIT readyRead();
}

void TextLink::peerLeft()
{
    // Read before shut() closes the pipe. Code 0 ends with closed() alone; any other adds
    // failed().
    const int code = *m_pipe->peerEnd();
    shut();
    Q_EMIT closed();
    if (code != 0)
        Q_EMIT failed(net::SocketError::async(code));
}

void TextLink::shut()
{
    m_receiver.clear();
    m_sender.stop();
    m_pipe->close();
}

void TextLink::fail(const net::SocketError &error)
{
    // Stopped first to keep the unsent texts: shut() stops the sender again and drops what that
    // returns.
    const QByteArrayList unsent = m_sender.stop();
    shut();
    Q_EMIT closed();
    Q_EMIT failed(error.withUnsent(unsent));
}

} // namespace texts
