/*
 * Runs one connection attempt at a time: open() starts the lookup, onLookedUp() begins a
 * non-blocking connect to the address found, and onConnectWritable() reads the outcome if that did
 * not finish at once. m_lookup marks the first stage and m_connectingFd the second; close() undoes
 * whichever is under way. A socket that fails is closed here, one that connects leaves with
 * connected().
 */
#include "net/TcpClient.h"

#include "net/HostLookup.h"
#include "net/RetireNotifier.h"

#include <QSocketNotifier>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    m_lookup = std::make_unique<HostLookup>(m_host.toUtf8(),
        [this](quint32 ipv4, int eaiCode, int errnoCode) { onLookedUp(ipv4, eaiCode, errnoCode); });
    return true;
}

void TcpClient::close()
{
    m_lookup.reset();
    // Retired before the descriptor is closed, so that no enabled notifier watches a closed
    // descriptor or a reused number.
    retireNotifier(m_connectNotifier);
    if (m_connectingFd >= 0) {
        ::close(m_connectingFd);
        m_connectingFd = -1;
    }
}

bool TcpClient::isBusy() const
{
    return m_lookup || m_connectingFd >= 0;
}

void TcpClient::onLookedUp(quint32 ipv4HostOrder, int eaiCode, int errnoCode)
{
    // Called from the lookup's own delivery, which touches nothing of it afterwards.
    m_lookup.reset();
    // The arguments are copies and outlive the reset. With the lookup gone, a gaveUp() receiver
    // may call open() again.
    if (eaiCode != 0) {
        Q_EMIT gaveUp(SocketError::lookup(eaiCode, errnoCode));
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Q_EMIT gaveUp(SocketError::call(errno, "socket"));
        return;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(ipv4HostOrder);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        Q_EMIT connected(fd);
        return;
    }
    // Saved at once, since the ::close() further down may overwrite errno.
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
    Q_EMIT gaveUp(SocketError::call(code, "connect"));
}

void TcpClient::onConnectWritable()
{
    // Taken out of the member first, so that a receiver calling open() or close() cannot close the
    // descriptor it was just given.
    const int fd = std::exchange(m_connectingFd, -1);
    retireNotifier(m_connectNotifier); // its activation is running
    int code = 0;
    socklen_t length = sizeof code;
    // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0)
        code = errno;
    if (code == 0) {
        Q_EMIT connected(fd);
        return;
    }
    ::close(fd);
    Q_EMIT connectFailed(SocketError::async(code));
}

} // namespace net
