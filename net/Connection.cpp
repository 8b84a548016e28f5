#include "net/Connection.h"

#include "net/RetireNotifier.h"
#include "net/SendBudget.h"
#include "net/SendScheduler.h"
#include "net/SocketError.h"
#include "net/Timing.h"

#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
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

// One activation reads at most this much, so that a flood cannot hold the thread.
constexpr qsizetype ReadPerActivation = 1024 * 1024;

bool wouldBlock(int errnoCode)
{
    return errnoCode == EAGAIN || errnoCode == EWOULDBLOCK;
}

// Errors by which the peer or the network broke the connection off: reported as a
// notice, not as a failed call.
bool isBreak(int errnoCode)
{
    return errnoCode == ECONNRESET || errnoCode == ECONNABORTED || errnoCode == ETIMEDOUT
        || errnoCode == EPIPE || errnoCode == EHOSTUNREACH || errnoCode == ENETUNREACH;
}

quint64 nextOrder()
{
    static quint64 made = 0;
    return ++made;
}

int msUntil(qint64 dueNs, qint64 nowNs)
{
    return int(std::max<qint64>(1, (dueNs - nowNs + 999'999) / 1'000'000));
}

} // namespace

Connection::Connection(int fd, ReadMode mode, QObject *parent)
    : Connection(fd, mode, Pacing {}, nullptr, parent)
{ }

Connection::Connection(
    int fd, ReadMode mode, Pacing pacing, SendScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_mode(mode)
    , m_reader(timing::BurstQuietNs, timing::MaxTextBytes)
    , m_pacer(pacing.minGapNs, pacing.maxGapNs, pacing.spreadNs, pacing.flushAbove)
    , m_scheduler(scheduler)
    , m_order(nextOrder())
{
    Q_ASSERT(scheduler || pacing.maxGapNs == 0);
    // Each text is handed over whole; Nagle's wait for the peer's acknowledgement would
    // only hold texts back and blur the gaps between them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadable);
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

QByteArrayList Connection::takeTexts()
{
    if (m_fd < 0)
        return {};
    m_reader.settle(timing::steadyNs());
    const QByteArrayList texts = m_reader.takeTexts();
    // Held back while they waited; the next ones may come.
    if (m_readNotifier && !m_peerEnd)
        m_readNotifier->setEnabled(true);
    return texts;
}

bool Connection::send(const QByteArray &text)
{
    // A peer that has left gets nothing more; its end is reported once its texts are in.
    if (m_fd < 0 || text.isEmpty() || m_peerEnd)
        return true;
    m_pacer.push(text);
    if (m_scheduler && m_scheduler->isHolding()) {
        if (queuedBytes() == 0)
            m_scheduler->wakeAt(this, m_pacer.nextDueNs());
    } else {
        pump();
        if (m_fd < 0)
            return false;
    }
    account();
    // The text just sent may still wait whole on a client that reads at once, and texts
    // held back only for their turn wait on us, not on the client: only what waits
    // besides the new text, while the kernel refuses more, counts against the share.
    const qsizetype behind
        = queuedBytes() > 0 ? waitingBytes() - qMin(waitingBytes(), text.size()) : 0;
    if ((m_queueLimit > 0 && waitingBytes() > m_queueLimit)
        || (m_budget && !m_budget->allows(behind))) {
        fail(ENOBUFS, "send");
        return false;
    }
    return true;
}

bool Connection::withdraw(const QByteArray &text)
{
    if (!m_pacer.withdraw(text))
        return false;
    account();
    return true;
}

void Connection::setSendBudget(SendBudget *budget)
{
    if (m_budget) {
        m_budget->add(-m_accounted);
        m_budget->leave();
    }
    m_budget = budget;
    m_accounted = 0;
    if (m_budget)
        m_budget->join();
    account();
}

void Connection::account()
{
    if (!m_budget)
        return;
    const qsizetype now = m_fd >= 0 ? waitingBytes() : 0;
    m_budget->add(now - m_accounted);
    m_accounted = now;
}

void Connection::pump()
{
    while (m_fd >= 0 && queuedBytes() == 0 && !m_pacer.isEmpty()) {
        const QByteArray bytes = m_pacer.take(timing::steadyNs());
        if (bytes.isEmpty()) {
            m_scheduler->wakeAt(this, m_pacer.nextDueNs());
            break;
        }
        write(bytes);
    }
    account();
}

bool Connection::beginWrite(qint64 dueNs, SendWorkers::Job &job)
{
    if (m_fd < 0 || queuedBytes() > 0 || m_pacer.isEmpty())
        return false;
    m_writing = m_pacer.take(dueNs);
    if (m_writing.isEmpty()) {
        m_scheduler->wakeAt(this, m_pacer.nextDueNs());
        return false;
    }
    job = SendWorkers::Job { m_fd, m_writing.constData(), m_writing.size(), 0, 0 };
    return true;
}

void Connection::endWrite(const SendWorkers::Job &job)
{
    const QByteArray bytes = std::exchange(m_writing, {});
    if (m_fd < 0)
        return;
    if (job.error != 0) {
        fail(job.error, "send");
        return;
    }
    if (job.sent < bytes.size())
        keepUnsent(bytes, job.sent);
    pump();
}

void Connection::write(const QByteArray &bytes)
{
    const qsizetype sent = sendNow(bytes.constData(), bytes.size());
    if (sent < 0 || sent == bytes.size())
        return;
    keepUnsent(bytes, sent);
}

void Connection::keepUnsent(const QByteArray &bytes, qsizetype sent)
{
    if (queuedBytes() == 0) {
        // Shared, not copied: a text passed on to hundreds of slow clients is held once.
        m_queue = bytes;
        m_queueOffset = sent;
    } else {
        m_queue.append(bytes.constData() + sent, bytes.size() - sent);
    }
    if (!m_writeNotifier) {
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::onWritable);
    }
    m_writeNotifier->setEnabled(true);
}

void Connection::close()
{
    if (m_fd < 0)
        return;
    closeSocket();
    Q_EMIT closed();
}

void Connection::flushAndClose()
{
    if (m_fd < 0)
        return;
    QByteArray rest = m_queue.mid(m_queueOffset);
    for (const QByteArray &text : m_pacer.drop())
        rest += text;
    if (!rest.isEmpty() && sendNow(rest.constData(), rest.size()) < 0)
        return;
    close();
}

void Connection::abort()
{
    closeSocket();
}

void Connection::onReadable()
{
    if (m_fd < 0)
        return;
    readArrived(timing::steadyNs());
    if (m_fd < 0)
        return;
    const qint64 now = timing::steadyNs();
    if (m_reader.isReceiving() && !m_quietTimer.isActive())
        m_quietTimer.start(msUntil(m_reader.burstEndsAtNs(), now), Qt::PreciseTimer, this);
    textsComplete();
}

void Connection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_quietTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_quietTimer.stop(); // once; onQuiet() starts it again while a text is under way
    onQuiet();
}

void Connection::onQuiet()
{
    if (m_fd < 0)
        return;
    // A late timer may find bytes waiting that the reader has not yet seen: they are
    // read first, and the reader tells a next text from the rest of this one.
    if (m_reader.isReceiving() && bytesAvailable() > 0)
        readArrived(timing::steadyNs());
    if (m_fd < 0)
        return;
    const qint64 now = timing::steadyNs();
    m_reader.settle(now);
    if (m_reader.isReceiving())
        m_quietTimer.start(msUntil(m_reader.burstEndsAtNs(), now), Qt::PreciseTimer, this);
    textsComplete();
}

void Connection::readArrived(qint64 stampNs)
{
    char buffer[64 * 1024];
    const qint64 now = stampNs;
    qsizetype total = 0;
    while (total < ReadPerActivation) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_reader.arrive(buffer, n, now);
            total += n;
        } else if (n == 0) {
            m_peerEnd = 0;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (wouldBlock(errno)) {
            break;
        } else if (isBreak(errno)) {
            m_peerEnd = errno;
            break;
        } else {
            fail(errno, "recv");
            return;
        }
    }
    if (m_peerEnd) {
        // Nothing more can come; left on, the notifier would report the end forever.
        m_reader.end();
        m_readNotifier->setEnabled(false);
    }
}

void Connection::textsComplete()
{
    if (m_mode == ReadMode::OnArrival) {
        if (m_reader.completedCount() > m_announced) {
            m_announced = m_reader.completedCount();
            Q_EMIT readyRead();
        }
        // The client's texts were acted on first; then the end.
        if (m_fd >= 0 && m_peerEnd && !m_reader.isReceiving())
            finishPeerEnd();
        return;
    }
    if (m_peerEnd) {
        noticePeerClose();
    } else if (!m_reader.isReceiving() && m_reader.waitingBytes() >= timing::MaxWaitingBytes) {
        // Enough waits for the poll; TCP holds the rest back meanwhile.
        m_readNotifier->setEnabled(false);
    }
}

bool Connection::noticePeerClose()
{
    if (m_fd < 0)
        return false;
    if (!m_peerEnd)
        readArrived(timing::steadyNs());
    if (m_fd < 0 || !m_peerEnd || m_reader.hasTexts() || m_reader.isReceiving())
        return false;
    finishPeerEnd();
    return true;
}

void Connection::finishPeerEnd()
{
    const int code = *m_peerEnd;
    closeSocket();
    Q_EMIT closed();
    if (code != 0)
        Q_EMIT failed(SocketError::async(code));
}

void Connection::onWritable()
{
    flushQueue();
    pump();
    account();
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
        if (m_writeNotifier)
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
    m_quietTimer.stop();
    if (m_scheduler)
        std::exchange(m_scheduler, nullptr)->forget(this);
    m_queue.clear();
    m_queueOffset = 0;
    m_reader.takeTexts();
    m_pacer.drop();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_budget) {
        account();
        std::exchange(m_budget, nullptr)->leave();
    }
}

void Connection::fail(int errnoCode, const char *api)
{
    const QByteArrayList unsent = m_pacer.drop();
    closeSocket();
    Q_EMIT closed();
    Q_EMIT failed(SocketError::call(errnoCode, api).withUnsent(unsent));
}

} // namespace net
