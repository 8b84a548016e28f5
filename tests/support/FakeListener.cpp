/*
 * Keeps two lists of links: m_open for those still connected, and m_all, which owns every link, so
 * pointers in `writes` stay valid after a link closes. Sends come in through sendOn() and either
 * wait in m_held or go straight back to the link, which reports each text it writes to wrote().
 */
#include "support/FakeListener.h"

#include "support/Platform.h"
#include "texts/Timeline.h"

bool FakeListener::open(quint16 port)
{
    // The refusal is used up here, so the open() after it succeeds.
    if (std::exchange(m_refuse, false)) {
        Q_EMIT failed(net::SocketError::call(platform::AddressInUse, "bind"));
        return false;
    }
    m_active = true;
    m_port = port ? port : 40000;
    return true;
}

void FakeListener::close()
{
    m_active = false;
    m_holding = false;
    m_held.clear();
    // Closed from this side without a signal, as the real one does.
    const QList<FakeLink *> links = std::exchange(m_open, {});
    // The list is already empty, so dropLink() finds no entry for the link and returns before its
    // signals.
    for (FakeLink *link : links) {
        const QSignalBlocker quiet(this);
        link->close();
    }
}

FakeLink *FakeListener::connectClient(quint32 address)
{
    m_all.push_back(std::make_unique<FakeLink>(*this, address, m_pacedOn, m_pacing));
    FakeLink *link = m_all.back().get();
    m_open.append(link);
    Q_EMIT accepted(link);
    return link;
}

void FakeListener::dropLink(FakeLink *link, const std::optional<net::SocketError> &error)
{
    if (!m_open.removeOne(link))
        return;
    Q_EMIT dropped(link);
    if (error)
        Q_EMIT failed(*error);
}

void FakeListener::holdSends()
{
    // A second call during a hold stays in the same batch. The first batch is 1, as 0 marks a send
    // that was not held.
    if (!std::exchange(m_holding, true))
        ++m_batches;
}

void FakeListener::writeHeld()
{
    m_holding = false;
    const QList<std::pair<FakeLink *, QByteArray>> held = std::exchange(m_held, {});
    for (const auto &[link, text] : held)
        link->writeOut(text, m_batches);
}

bool FakeListener::sendOn(FakeLink *link, const QByteArray &text)
{
    if (m_holding) {
        m_held.append({ link, text });
        link->holdOne();
        // A held send counts as good; its failure shows only in writeHeld().
        return true;
    }
    return link->writeOut(text, 0);
}

void FakeListener::wrote(FakeLink *link, const QByteArray &text, int batch)
{
    writes.append({ link, text, m_timeline ? m_timeline->nowNs() : 0, batch });
}
