/*
 * Plays the client's connection as a small state machine without a socket. The client opens, sends
 * and closes, while the test moves things on from the host's side. State and queue change before a
 * signal goes out, so a slot that asks back sees the new state.
 */
#include "support/FakeConnector.h"

bool FakeConnector::open(const QString &hostName, quint16 portNumber)
{
    close();
    host = hostName;
    port = portNumber;
    if (host.isEmpty()) {
        // Sent although nothing is connected by now; the state stays Idle.
        Q_EMIT disconnected();
        Q_EMIT failed(net::SocketError::noAddress());
        return false;
    }
    m_state = State::Connecting;
    return true;
}

void FakeConnector::close()
{
    // Read before the state is reset: closing a connection that is still being made emits nothing.
    const bool wasConnected = isConnected();
    m_state = State::Idle;
    if (wasConnected)
        Q_EMIT disconnected();
}

bool FakeConnector::send(const QByteArray &text)
{
    // Without a connection the text is discarded, yet the call reports success.
    if (!isConnected())
        return true;
    if (m_sendFailure) {
        m_state = State::Idle;
        Q_EMIT disconnected();
        Q_EMIT failed(net::SocketError::call(*m_sendFailure, "send"));
        return false;
    }
    sent.append(text);
    return true;
}

void FakeConnector::establish()
{
    m_state = State::Connected;
    Q_EMIT connected();
}

void FakeConnector::arrive(const QByteArray &text)
{
    m_waiting.append(text);
    Q_EMIT readyRead();
}

void FakeConnector::breakOff(const net::SocketError &error)
{
    m_state = State::Idle;
    Q_EMIT disconnected();
    Q_EMIT failed(error);
}
