/*
 * Carries texts both ways between a test and the host's code. A send goes first to the owning
 * listener, which holds it or passes it back to writeOut(); from there it reaches wire() at once,
 * or through the pacer and pump(). Every way of closing ends in drop(), which tells the listener.
 */
#include "support/FakeLink.h"

#include "support/FakeListener.h"
#include "support/Platform.h"
#include "texts/Timeline.h"

#include <algorithm>

FakeLink::FakeLink(
    FakeListener &owner, quint32 address, texts::Timeline *timeline, const texts::Pacing &pacing)
    : m_owner(owner)
    , m_address(address)
    , m_timeline(timeline)
{
    // Pacer and deadline are made together, so code that finds the one may use the other. A
    // timeline without a gap still gives the texts their times.
    if (timeline && pacing.maxGap.count() > 0) {
        m_pacer = std::make_unique<texts::TextPacer>(pacing);
        m_turn = std::make_unique<texts::Deadline>(*timeline, [this] { pump(); });
    }
}

bool FakeLink::send(const QByteArray &text)
{
    return !m_open || m_owner.sendOn(this, text);
}

texts::SendBacklog FakeLink::sendBacklog() const
{
    if (!m_open)
        return {};
    return { m_held + (m_pacer ? m_pacer->waitingTexts() : 0), !m_reading };
}

bool FakeLink::writeOut(const QByteArray &text, int batch)
{
    // Undoes holdOne(), and does so before the check for a closed link, so that the count also
    // falls for texts held when the link closed.
    if (batch != 0)
        --m_held;
    if (!m_open)
        return true;
    if (m_sendFailure) {
        drop(net::SocketError::call(*m_sendFailure, "send"));
        return false;
    }
    if (!m_pacer) {
        wire(text, batch);
        return true;
    }
    m_pacer->push(text);
    pump();
    return true;
}

void FakeLink::stopReading(bool stopped)
{
    m_reading = !stopped;
    if (m_reading)
        pump();
}

void FakeLink::pump()
{
    while (m_open && m_reading && m_pacer && !m_pacer->isEmpty()) {
        const qint64 now = m_timeline->nowNs();
        const QByteArray text = m_pacer->take(now);
        if (text.isEmpty()) {
            // Too early for the next text: the deadline resumes the loop when it is due.
            m_turn->at(m_pacer->nextDueNs());
            return;
        }
        m_pacer->wentOut(now);
        wire(text, 0);
    }
}

void FakeLink::wire(const QByteArray &text, int batch)
{
    sent.append(text);
    if (m_timeline)
        sentAtNs.append(m_timeline->nowNs());
    m_owner.wrote(this, text, batch);
}

QByteArrayList FakeLink::takeTexts()
{
    return takeTexts(m_waiting.size());
}

QByteArrayList FakeLink::takeTexts(qsizetype most)
{
    if (!m_open)
        return {};
    if (m_readFailure) {
        drop(net::SocketError::call(*m_readFailure, "recv"));
        return {};
    }
    // With three texts waiting, a `most` of 2 takes two and leaves one; a negative `most` takes
    // none.
    const QByteArrayList taken = m_waiting.first(std::clamp<qsizetype>(most, 0, m_waiting.size()));
    m_waiting.remove(0, taken.size());
    return taken;
}

bool FakeLink::noticePeerClose()
{
    // Waiting texts put off the end, so after leave() the host has to call this again once it has
    // taken them.
    if (!m_open || !m_left || !m_waiting.isEmpty())
        return false;
    drop(
        *m_left ? std::optional(net::SocketError::async(platform::ConnectionReset)) : std::nullopt);
    return true;
}

void FakeLink::close()
{
    if (m_open)
        drop(std::nullopt);
}

void FakeLink::leave(bool reset)
{
    m_left = reset;
    noticePeerClose();
}

void FakeLink::drop(std::optional<net::SocketError> error)
{
    // Closed before the listener is told, so a slot that calls back into the link finds it closed.
    m_open = false;
    if (m_pacer) {
        m_pacer->drop();
        m_turn->cancel();
    }
    m_owner.dropLink(this, error);
}
