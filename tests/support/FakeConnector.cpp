/*
 * Plays a connection whose state changes only when a method is called: open() gets as far as
 * connecting, and establish() does the rest. Both kinds of send meet in queue(), which puts the
 * text into `sent` directly or, with a pacer, hands it over and lets pump() send what is due. The
 * state changes before the signals go out, so a slot that asks isConnected() gets the new answer.
 */
#include "support/FakeConnector.h"

#include "texts/Timeline.h"

FakeConnector::FakeConnector(texts::Timeline &timeline, qint64 gapNs)
    : m_timeline(&timeline)
    , m_gapNs(gapNs)
    , m_turn(std::make_unique<texts::Deadline>(timeline, [this] { pump(); }))
{ }

bool FakeConnector::open(const QString &hostName, quint16 portNumber)
{
    close();
    host = hostName;
    port = portNumber;
    if (host.isEmpty()) {
        Q_EMIT disconnected();
        Q_EMIT failed(net::SocketError::noAddress());
        return false;
    }
    m_state = State::Connecting;
    return true;
}

void FakeConnector::close()
{
    const bool wasConnected = isConnected();
    // What waits its turn is handed over in one piece before the close, as the program
    // does: the user's own leave loses nothing said.
    if (wasConnected && m_pacer && !m_pacer->isEmpty()) {
        // Three waiting texts become one entry of `sent` with one time, not three.
        sent.append(m_pacer->drop().join());
        sentAtNs.append(m_timeline->nowNs());
    }
    m_state = State::Idle;
    m_pacer.reset();
    if (m_turn)
        m_turn->cancel();
    if (wasConnected)
        Q_EMIT disconnected();
}

bool FakeConnector::queue(const QByteArray &text, bool reply)
{
    // A text sent without a connection is dropped and recorded nowhere; false is kept for a send
    // that failed.
    if (!isConnected())
        return true;
    if (m_sendFailure) {
        m_state = State::Idle;
        Q_EMIT disconnected();
        Q_EMIT failed(net::SocketError::call(*m_sendFailure, "send"));
        return false;
    }
    if (!m_pacer) {
        sent.append(text);
        return true;
    }
    if (reply)
        m_pacer->pushReply(text);
    else
        m_pacer->push(text);
    pump();
    return true;
}

void FakeConnector::pump()
{
    while (m_pacer && !m_pacer->isEmpty()) {
        const qint64 now = m_timeline->nowNs();
        const QByteArray text = m_pacer->take(now);
        if (text.isEmpty()) {
            // Nothing may leave yet, so the deadline calls pump() again when the next text is due.
            m_turn->at(m_pacer->nextDueNs());
            return;
        }
        sent.append(text);
        sentAtNs.append(now);
        m_pacer->wentOut(now);
    }
}

void FakeConnector::establish()
{
    m_state = State::Connected;
    if (m_timeline)
        m_pacer = std::make_unique<texts::TextPacer>(
            texts::Pacing { .minGap = std::chrono::nanoseconds(m_gapNs),
                .maxGap = std::chrono::nanoseconds(m_gapNs) });
    Q_EMIT connected();
}

void FakeConnector::arrive(const QByteArray &text)
{
    m_waiting.append(text);
    Q_EMIT readyRead();
}

void FakeConnector::breakOff(const net::SocketError &error)
{
    // Unlike in close(), texts still waiting are lost and do not reach `sent`, and disconnected()
    // comes even while still connecting.
    m_state = State::Idle;
    m_pacer.reset();
    if (m_turn)
        m_turn->cancel();
    Q_EMIT disconnected();
    Q_EMIT failed(error);
}
