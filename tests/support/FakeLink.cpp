#include "support/FakeLink.h"

#include "support/FakeListener.h"

#include <algorithm>
#include <cerrno>

bool FakeLink::send(const QByteArray &text)
{
    return !m_open || m_owner.sendOn(this, text);
}

bool FakeLink::writeOut(const QByteArray &text, int batch)
{
    if (!m_open)
        return true;
    if (m_sendFailure) {
        drop(net::SocketError::call(*m_sendFailure, "send"));
        return false;
    }
    sent.append(text);
    m_owner.wrote(this, text, batch);
    return true;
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
    const QByteArrayList taken = m_waiting.first(std::clamp<qsizetype>(most, 0, m_waiting.size()));
    m_waiting.remove(0, taken.size());
    return taken;
}

bool FakeLink::noticePeerClose()
{
    if (!m_open || !m_left || !m_waiting.isEmpty())
        return false;
    drop(*m_left ? std::optional(net::SocketError::async(ECONNRESET)) : std::nullopt);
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
    m_open = false;
    m_owner.dropLink(this, error);
}
