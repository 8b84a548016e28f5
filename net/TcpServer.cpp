#include "net/TcpServer.h"

#include "net/RetireNotifier.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace net {

namespace {

constexpr int AcceptRetryMs = 250;

bool isShortage(int errnoCode)
{
    return errnoCode == EMFILE || errnoCode == ENFILE || errnoCode == ENOBUFS
        || errnoCode == ENOMEM;
}

} // namespace

TcpServer::TcpServer(QObject *parent)
    : QObject(parent)
{
    m_acceptRetry = new QTimer(this);
    m_acceptRetry->setInterval(AcceptRetryMs);
    connect(m_acceptRetry, &QTimer::timeout, this, &TcpServer::onAcceptable);
}

TcpServer::~TcpServer()
{
    close();
}

bool TcpServer::open(quint16 port)
{
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Q_EMIT failed(SocketError::call(errno, "socket"));
        return false;
    }
    const auto fail = [this, fd](const char *api) {
        const int code = errno;
        ::close(fd);
        Q_EMIT failed(SocketError::call(code, api));
        return false;
    };
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return fail("setsockopt");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
        return fail("bind");
    if (::listen(fd, Backlog) < 0)
        return fail("listen");
    m_listenFd = fd;
    m_shortageReported = false;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &TcpServer::onAcceptable);
    return true;
}

void TcpServer::close()
{
    m_acceptRetry->stop();
    retireNotifier(m_acceptNotifier);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

quint16 TcpServer::localPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_listenFd < 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return 0;
    return ntohs(address.sin_port);
}

void TcpServer::onAcceptable()
{
    const QPointer<TcpServer> alive(this);
    while (m_listenFd >= 0) {
        int fd = -1;
        int code = EMFILE;
        if (descriptorToSpare()) {
            fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            code = errno;
        } else {
            pollfd waiting { m_listenFd, POLLIN, 0 };
            if (::poll(&waiting, 1, 0) != 1)
                code = EAGAIN; // a shortage only matters to a client that waits
        }
        if (fd < 0) {
            if (code == ECONNABORTED || code == EINTR || code == EPROTO)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK) {
                // Nobody waits any more: a shortage, if there was one, is over.
                m_shortageReported = false;
                resumeAccepting();
                return;
            }
            if (isShortage(code)) {
                // The notifier is level-triggered: left on, it would spin and report
                // the same shortage again and again.
                pauseAccepting();
                if (!m_shortageReported) {
                    m_shortageReported = true;
                    Q_EMIT failed(SocketError::async(code));
                }
                return;
            }
            Q_EMIT failed(SocketError::async(code));
            return;
        }
        // One freed descriptor lets one waiting client in; the next may still find
        // none, and that is the shortage already reported.
        resumeAccepting();
        Q_EMIT accepted(fd);
        if (!alive)
            return;
    }
}

void TcpServer::descriptorFreed()
{
    if (!m_acceptRetry->isActive())
        return;
    // Not from within the close that freed it: that call is still running.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_acceptRetry->isActive())
                onAcceptable();
        },
        Qt::QueuedConnection);
}

bool TcpServer::descriptorToSpare() const
{
    // Descriptors are handed out lowest first: the lowest free one tells whether the
    // next client would eat into the reserve.
    const int lowest = ::fcntl(m_listenFd, F_DUPFD_CLOEXEC, 0);
    if (lowest < 0)
        return false;
    ::close(lowest);
    // Read now, not once: the limit may be lowered while hosting (prlimit, a container).
    rlimit limit {};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    return soft == RLIM_INFINITY || rlim_t(lowest) + rlim_t(reservedDescriptors()) < soft;
}

int TcpServer::reservedDescriptors()
{
    // Read now: the pool's size follows the cores the program may run on.
    return ReservedDescriptors + QThreadPool::globalInstance()->maxThreadCount();
}

void TcpServer::pauseAccepting()
{
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(false);
    if (!m_acceptRetry->isActive())
        m_acceptRetry->start();
}

void TcpServer::resumeAccepting()
{
    m_acceptRetry->stop();
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
}

} // namespace net
