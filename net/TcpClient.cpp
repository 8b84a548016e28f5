#include "net/TcpClient.h"

#include "net/Connection.h"
#include "net/HostLookup.h"
#include "net/RetireNotifier.h"
#include "net/SendScheduler.h"
#include "net/SocketError.h"
#include "net/Timing.h"

#include <QSocketNotifier>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

TcpClient::TcpClient(QObject *parent)
    : Connector(parent)
    , m_scheduler(new SendScheduler(0, this))
    , m_textGapNs(timing::ClientTextGapNs)
{ }

TcpClient::~TcpClient()
{
    abandon();
    if (m_connection)
        m_connection->abort();
}

bool TcpClient::open(const QString &host, quint16 port)
{
    close();
    m_host = host;
    m_port = port;
    if (m_host.isEmpty()) {
        Q_EMIT disconnected();
        Q_EMIT failed(SocketError::noAddress());
        return false;
    }
    m_lookup = std::make_unique<HostLookup>(m_host.toUtf8(),
        [this](quint32 ipv4, int eaiCode, int errnoCode) { onLookedUp(ipv4, eaiCode, errnoCode); });
    return true;
}

void TcpClient::close()
{
    if (m_connection)
        m_connection->flushAndClose(); // disconnected() comes through onConnectionClosed
    else
        abandon();
}

bool TcpClient::isConnected() const
{
    return m_connection && m_connection->isOpen();
}

bool TcpClient::isBusy() const
{
    return m_lookup || m_connectingFd >= 0 || isConnected();
}

QByteArrayList TcpClient::takeTexts()
{
    if (!isConnected())
        return {};
    return m_connection->takeTexts();
}

bool TcpClient::withdraw(const QByteArray &text)
{
    return isConnected() && m_connection->withdraw(text);
}

bool TcpClient::send(const QByteArray &bytes)
{
    return !isConnected() || m_connection->send(bytes);
}

void TcpClient::onLookedUp(quint32 ipv4HostOrder, int eaiCode, int errnoCode)
{
    // Called from the lookup's own delivery, which touches nothing of it afterwards.
    m_lookup.reset();
    if (eaiCode != 0) {
        Q_EMIT disconnected();
        Q_EMIT failed(SocketError::lookup(eaiCode, errnoCode));
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int code = errno;
        Q_EMIT disconnected();
        Q_EMIT failed(SocketError::call(code, "socket"));
        return;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(ipv4HostOrder);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        establish(fd);
        return;
    }
    const int code = errno;
    // EINTR: the attempt goes on in the kernel, just like EINPROGRESS.
    if (code == EINPROGRESS || code == EINTR) {
        m_connectingFd = fd;
        m_connectNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(
            m_connectNotifier, &QSocketNotifier::activated, this, &TcpClient::onConnectWritable);
        return;
    }
    ::close(fd);
    Q_EMIT disconnected();
    Q_EMIT failed(SocketError::call(code, "connect"));
}

void TcpClient::onConnectWritable()
{
    const int fd = std::exchange(m_connectingFd, -1);
    retireNotifier(m_connectNotifier); // its activation is running
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0)
        code = errno;
    if (code == 0) {
        establish(fd);
        return;
    }
    ::close(fd);
    Q_EMIT failed(SocketError::async(code));
}

void TcpClient::establish(int fd)
{
    m_connection = new Connection(fd, Connection::ReadMode::OnArrival,
        Connection::Pacing { m_textGapNs, m_textGapNs, 0, 0 }, m_scheduler, this);
    connect(m_connection, &Connection::readyRead, this, &TcpClient::readyRead);
    connect(m_connection, &Connection::closed, this, &TcpClient::onConnectionClosed);
    connect(m_connection, &Connection::failed, this, &TcpClient::failed);
    Q_EMIT connected();
}

void TcpClient::onConnectionClosed()
{
    // The call that found the close is still running on the connection.
    std::exchange(m_connection, nullptr)->deleteLater();
    Q_EMIT disconnected();
}

void TcpClient::abandon()
{
    m_lookup.reset();
    retireNotifier(m_connectNotifier);
    if (m_connectingFd >= 0) {
        ::close(m_connectingFd);
        m_connectingFd = -1;
    }
}

} // namespace net
