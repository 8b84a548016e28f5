#include "net/Connection.h"

#include "net/RetireNotifier.h"
#include "net/SocketError.h"

#include <QSocketNotifier>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

constexpr int SendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
// Sent bytes are dropped from the front of the queue only once they are this many and
// at least half of it, so draining stays linear in the bytes sent.
constexpr qsizetype CompactThreshold = 64 * 1024;

bool wouldBlock(int errnoCode)
{
    return errnoCode == EAGAIN || errnoCode == EWOULDBLOCK;
}

} // namespace

Connection::Connection(int fd, ReadMode mode, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_mode(mode)
{
    // Each text is handed over whole; Nagle's wait for the peer's acknowledgement would
    // only hold the host's relayed lines back.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::onWritable);
}

Connection::~Connection()
{
    closeSocket();
}

qsizetype Connection::bytesAvailable() const
{
    int count = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &count) < 0)
        return 0;
    return count;
}

QByteArray Connection::takeText()
{
    if (m_fd < 0)
        return {};
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) < 0) {
        fail(errno, "recv");
        return {};
    }
    QByteArray bytes;
    if (count > 0) {
        bytes.resize(count);
        qsizetype got = 0;
        while (got < count) {
            const ssize_t n = ::recv(m_fd, bytes.data() + got, size_t(count - got), MSG_DONTWAIT);
            if (n > 0) {
                got += n;
            } else if (n == 0) {
                break; // the peer's close; noticed by the read notifier next
            } else if (errno == EINTR) {
                continue;
            } else if (wouldBlock(errno)) {
                break;
            } else {
                fail(errno, "recv");
                return {};
            }
        }
        bytes.truncate(got);
    }
    // Taken what was waiting: watch again, so the host learns of a close before its next poll.
    if (m_mode == ReadMode::OnPoll && m_readNotifier)
        m_readNotifier->setEnabled(true);
    return bytes;
}

bool Connection::send(const QByteArray &bytes)
{
    if (m_fd < 0 || bytes.isEmpty())
        return true;
    qsizetype sent = 0;
    if (queuedBytes() == 0) {
        sent = sendNow(bytes.constData(), bytes.size());
        if (sent < 0)
            return false;
        if (sent == bytes.size())
            return true;
    }
    const qsizetype rest = bytes.size() - sent;
    if (m_queueLimit > 0 && queuedBytes() + rest > m_queueLimit) {
        fail(ENOBUFS, "send");
        return false;
    }
    m_queue.append(bytes.constData() + sent, rest);
    m_writeNotifier->setEnabled(true);
    return true;
}

void Connection::close()
{
    if (m_fd < 0)
        return;
    closeSocket();
    Q_EMIT closed();
}

void Connection::abort()
{
    closeSocket();
}

void Connection::onReadable()
{
    if (m_fd < 0)
        return;
    if (bytesAvailable() > 0) {
        if (m_mode == ReadMode::OnArrival) {
            Q_EMIT readyRead();
        } else {
            // The bytes stay in the kernel until the poll; don't spin on them meanwhile.
            m_readNotifier->setEnabled(false);
        }
        return;
    }
    // Readable with nothing to read: the peer closed or broke the connection off.
    noticePeerClose();
}

bool Connection::noticePeerClose()
{
    if (m_fd < 0)
        return false;
    char probe;
    const ssize_t n = ::recv(m_fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return false; // bytes are waiting; they are handled first
    if (n == 0) {
        closeSocket();
        Q_EMIT closed();
        return true;
    }
    const int code = errno;
    if (code == EINTR || wouldBlock(code))
        return false;
    closeSocket();
    Q_EMIT closed();
    Q_EMIT failed(SocketError::async(code));
    return true;
}

void Connection::onWritable()
{
    flushQueue();
}

qsizetype Connection::sendNow(const char *data, qsizetype size)
{
    qsizetype sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(m_fd, data + sent, size_t(size - sent), SendFlags);
        if (n >= 0)
            sent += n;
        else if (errno == EINTR)
            continue;
        else if (wouldBlock(errno))
            break;
        else {
            fail(errno, "send");
            return -1;
        }
    }
    return sent;
}

void Connection::flushQueue()
{
    if (m_fd >= 0 && queuedBytes() > 0) {
        const qsizetype sent = sendNow(m_queue.constData() + m_queueOffset, queuedBytes());
        if (sent < 0)
            return;
        m_queueOffset += sent;
    }
    if (m_fd < 0)
        return;
    if (queuedBytes() == 0) {
        m_queue.clear();
        m_queueOffset = 0;
        m_writeNotifier->setEnabled(false);
    } else if (m_queueOffset >= CompactThreshold && m_queueOffset * 2 >= m_queue.size()) {
        m_queue.remove(0, m_queueOffset);
        m_queueOffset = 0;
    }
}

void Connection::closeSocket()
{
    retireNotifier(m_readNotifier);
    retireNotifier(m_writeNotifier);
    m_queue.clear();
    m_queueOffset = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void Connection::fail(int errnoCode, const char *api)
{
    closeSocket();
    Q_EMIT closed();
    Q_EMIT failed(SocketError::call(errnoCode, api));
}

} // namespace net
