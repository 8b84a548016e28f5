#include "net/Connection.h"

#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// Sent bytes are dropped from the front of the queue only once they are this many and
// at least half of it, so draining stays linear in the bytes sent.
constexpr qsizetype CompactThreshold = 64 * 1024;

// A segment larger than a jumbo frame's payload is no network's.
constexpr unsigned MaxNetworkSegment = 9000 - 52;

} // namespace

Connection::Connection(int fd, Events &events)
    : m_fd(fd)
    , m_events(events)
    , m_poller(Poller::forThisThread())
{
    // Bytes are handed over as they are meant to travel; Nagle's wait for the peer's
    // acknowledgement would only hold them back and blur the gaps between them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Texts are told apart by when their bytes came: the kernel says when.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    m_key = m_poller->add(fd, *this);
    m_inbound = std::make_shared<Inbound>();
    m_inbound->fd = fd;
    m_inbound->owner = m_poller.get();
    m_inbound->ownerKey = m_key;
    m_readingThread = ReadingThread::shared();
    m_inboundKey = m_readingThread->add(m_inbound);
}

Connection::~Connection()
{
    close();
}

qsizetype Connection::bytesAvailable() const
{
    int count = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &count) < 0)
        count = 0;
    const std::lock_guard lock(m_inbound->mutex);
    return m_inbound->bytes.size() + count;
}

qsizetype Connection::kernelQueuedBytes() const
{
    int count = 0;
    if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &count) < 0)
        return 0;
    return count;
}

void Connection::setSendBufferBytes(int bytes)
{
    if (m_fd >= 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool Connection::hasReadAhead() const
{
    if (m_fd < 0)
        return false;
    const std::lock_guard lock(m_inbound->mutex);
    return !m_inbound->bytes.isEmpty() || (m_inbound->end && !m_peerEnd) || m_inbound->error != 0;
}

bool Connection::read()
{
    if (m_fd < 0)
        return false;
    tcp_info info {};
    socklen_t infoSize = sizeof info;
    m_segmentBytes = ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0
            && info.tcpi_rcv_mss == info.tcpi_snd_mss && info.tcpi_rcv_mss <= MaxNetworkSegment
        ? info.tcpi_rcv_mss
        : 0;
    QByteArray bytes;
    std::vector<Inbound::Piece> pieces;
    std::optional<int> end;
    int error = 0;
    {
        const std::lock_guard lock(m_inbound->mutex);
        Inbound &inbound = *m_inbound;
        // After what the thread read, under the same lock: nothing is read in between.
        // Held back, the rest stays with the kernel, also for a word that came before.
        if (inbound.wanted)
            inbound.readWaiting(ReadPerActivation);
        inbound.told = false;
        bytes.swap(inbound.bytes);
        pieces.swap(inbound.pieces);
        end = inbound.end;
        error = inbound.error;
        m_readingThread->arm(m_inboundKey, inbound);
    }
    qsizetype begin = 0;
    for (const Inbound::Piece &piece : pieces) {
        m_events.arrived(bytes.constData() + begin, piece.end - begin, piece.stampNs);
        if (m_fd < 0)
            return false;
        begin = piece.end;
    }
    if (error != 0) {
        fail(error, "recv");
        return false;
    }
    if (end && !m_peerEnd)
        m_peerEnd = end;
    return true;
}

void Connection::setReading(bool on)
{
    if (m_fd < 0)
        return;
    const std::lock_guard lock(m_inbound->mutex);
    m_inbound->wanted = on;
    m_readingThread->arm(m_inboundKey, *m_inbound);
}

void Connection::setTellingAbove(qsizetype bytes)
{
    const std::lock_guard lock(m_inbound->mutex);
    m_inbound->tellAbove = bytes;
}

void Connection::watch()
{
    if (m_fd >= 0)
        m_poller->watchWrites(m_key, queuedBytes() > 0);
}

void Connection::readable()
{
    m_events.readable();
}

bool Connection::write(const QByteArray &bytes)
{
    if (m_fd < 0)
        return false;
    if (queuedBytes() > 0) {
        keepUnsent(bytes, 0);
        return true;
    }
    qsizetype sent = 0;
    if (!handOver(bytes.constData(), bytes.size(), &sent))
        return false;
    if (sent < bytes.size())
        keepUnsent(bytes, sent);
    return true;
}

SendResult Connection::sendNow(const char *data, qsizetype size) const
{
    return m_fd >= 0 ? sendSome(m_fd, data, size) : SendResult {};
}

bool Connection::wrote(const QByteArray &bytes, const SendResult &result)
{
    if (m_fd < 0)
        return false;
    if (result.error != 0) {
        fail(result.error, "send");
        return false;
    }
    if (result.sent < bytes.size())
        keepUnsent(bytes, result.sent);
    return true;
}

bool Connection::handOver(const char *data, qsizetype size, qsizetype *sent)
{
    const SendResult result = sendSome(m_fd, data, size);
    *sent = result.sent;
    if (result.error == 0)
        return true;
    fail(result.error, "send");
    return false;
}

void Connection::keepUnsent(const QByteArray &bytes, qsizetype sent)
{
    if (queuedBytes() == 0) {
        // Shared, not copied: bytes passed on to hundreds of slow peers are held once.
        m_queue = bytes;
        m_queueOffset = sent;
    } else {
        m_queue.append(bytes.constData() + sent, bytes.size() - sent);
    }
    watch();
}

void Connection::writable()
{
    if (queuedBytes() > 0) {
        qsizetype sent = 0;
        if (!handOver(m_queue.constData() + m_queueOffset, queuedBytes(), &sent))
            return;
        m_queueOffset += sent;
    }
    if (queuedBytes() == 0) {
        m_queue.clear();
        m_queueOffset = 0;
        watch();
    } else if (m_queueOffset >= CompactThreshold && m_queueOffset * 2 >= m_queue.size()) {
        m_queue.remove(0, m_queueOffset);
        m_queueOffset = 0;
    }
    m_events.drained();
}

bool Connection::writeAndClose(const QByteArray &bytes)
{
    if (m_fd < 0)
        return true;
    const QByteArray rest = m_queue.mid(m_queueOffset) + bytes;
    qsizetype sent = 0;
    if (!rest.isEmpty() && !handOver(rest.constData(), rest.size(), &sent))
        return false;
    close();
    return true;
}

void Connection::close()
{
    m_queue.clear();
    m_queueOffset = 0;
    if (m_fd >= 0) {
        {
            const std::lock_guard lock(m_inbound->mutex);
            m_inbound->fd = -1;
            m_inbound->bytes.clear();
            m_inbound->pieces.clear();
        }
        m_readingThread->remove(m_inboundKey, m_fd);
        m_poller->remove(m_key);
        ::close(m_fd);
        m_fd = -1;
    }
}

void Connection::fail(int errnoCode, const char *api)
{
    // A reset that the reading thread took already leaves a send nothing but "broken
    // pipe"; the reset is what failed it.
    if (errnoCode == EPIPE && m_fd >= 0) {
        const std::lock_guard lock(m_inbound->mutex);
        if (m_inbound->end.value_or(0) != 0)
            errnoCode = *m_inbound->end;
    }
    close();
    m_events.broke(SocketError::call(errnoCode, api));
}

} // namespace net
