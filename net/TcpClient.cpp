/*
 * Takes a request through a host lookup and a non-blocking connect to a signal carrying the socket
 * or the failure. m_lookup and m_connecting mark the two stages, and both are cleared before an
 * outcome is signalled, so isBusy() is already false when a directly connected slot runs.
 */
#include "net/TcpClient.h"

#include "net/Backend.h"
#include "net/ConnectWatch.h"
#include "net/HostLookup.h"

#include <utility>

namespace net {

TcpClient::TcpClient(QObject *parent)
    : QObject(parent)
{ }

TcpClient::~TcpClient()
{
    close();
}

bool TcpClient::open(const QString &host, quint16 port)
{
    // A new request replaces the one under way, which ends without a signal.
    close();
    m_host = host;
    m_port = port;
    if (m_host.isEmpty()) {
        Q_EMIT gaveUp(SocketError::noAddress());
        return false;
    }
    m_lookup = std::make_unique<HostLookup>(
        m_host.toUtf8(), [this](quint32 ipv4, int lookupCode, int systemCode) {
            onLookedUp(ipv4, lookupCode, systemCode);
        });
    return true;
}

void TcpClient::close()
{
    m_lookup.reset();
    retireWatch();
    if (m_connecting != NoSocket) {
        backend::closeSocket(m_connecting);
        m_connecting = NoSocket;
    }
}

bool TcpClient::isBusy() const
{
    return m_lookup || m_connecting != NoSocket;
}

void TcpClient::onLookedUp(quint32 ipv4HostOrder, int lookupCode, int systemCode)
{
    // Called from the lookup's own delivery, which touches nothing of it afterwards.
    m_lookup.reset();
    if (lookupCode != 0) {
        Q_EMIT gaveUp(SocketError::lookup(lookupCode, systemCode));
        return;
    }
    // The callback may have made a watch whichever way the attempt turns out: Connected and Failed
    // retire it, while Pending keeps it, with the socket, until onConnectDecided().
    const backend::Connecting connecting
        = backend::connectTo(ipv4HostOrder, m_port, [this](SocketHandle socket) {
              m_connectWatch = new ConnectWatch(socket, this);
              connect(m_connectWatch, &ConnectWatch::decided, this, &TcpClient::onConnectDecided);
          });
    switch (connecting.what) {
    case backend::Connecting::What::Connected:
        retireWatch();
        Q_EMIT connected(connecting.socket);
        return;
    case backend::Connecting::What::Pending:
        m_connecting = connecting.socket;
        return;
    case backend::Connecting::What::Failed:
        break;
    }
    retireWatch();
    Q_EMIT gaveUp(SocketError::call(connecting.failure.code, connecting.failure.api));
}

void TcpClient::retireWatch()
{
    if (!m_connectWatch)
        return;
    // Before the socket is closed or handed on; freed from the event loop, since it may
    // be the one telling.
    m_connectWatch->stop();
    m_connectWatch->deleteLater();
    m_connectWatch = nullptr;
}

void TcpClient::onConnectDecided()
{
    // Emptied before anything is signalled, so that a slot calling close() or open() does not
    // close the socket just handed over.
    const SocketHandle socket = std::exchange(m_connecting, NoSocket);
    retireWatch();
    const int code = backend::connectError(socket);
    if (code == 0) {
        Q_EMIT connected(socket);
        return;
    }
    // The receiver gets only the error here, so the socket is still this class's to close.
    backend::closeSocket(socket);
    Q_EMIT connectFailed(SocketError::async(code));
}

} // namespace net
