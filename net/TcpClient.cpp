#include "net/TcpClient.h"

#include "net/Backend.h"
#include "net/HostLookup.h"
#include "net/RetireNotifier.h"

#include <QSocketNotifier>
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
    retireNotifier(m_connectNotifier);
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
    const backend::Connecting connecting = backend::connectTo(ipv4HostOrder, m_port);
    switch (connecting.what) {
    case backend::Connecting::What::Connected:
        Q_EMIT connected(connecting.socket);
        return;
    case backend::Connecting::What::Pending:
        m_connecting = connecting.socket;
        m_connectNotifier = new QSocketNotifier(m_connecting, QSocketNotifier::Write, this);
        connect(
            m_connectNotifier, &QSocketNotifier::activated, this, &TcpClient::onConnectWritable);
        return;
    case backend::Connecting::What::Failed:
        break;
    }
    Q_EMIT gaveUp(SocketError::call(connecting.failure.code, connecting.failure.api));
}

void TcpClient::onConnectWritable()
{
    const SocketHandle socket = std::exchange(m_connecting, NoSocket);
    retireNotifier(m_connectNotifier); // its activation is running
    const int code = backend::connectError(socket);
    if (code == 0) {
        Q_EMIT connected(socket);
        return;
    }
    backend::closeSocket(socket);
    Q_EMIT connectFailed(SocketError::async(code));
}

} // namespace net
