#include "texts/TextLink.h"

#include "net/SteadyClock.h"
#include "texts/SendBudget.h"
#include "texts/SendScheduler.h"

#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace texts {

namespace {

quint64 nextOrder()
{
    static quint64 made = 0;
    return ++made;
}

// Texts taken at a poll wait with the reading thread, stamped, until this many bytes
// come: each read on its own would only wake the owner's thread.
constexpr qsizetype PollReadAhead = 64 * 1024;

int msUntil(qint64 dueNs, qint64 nowNs)
{
    return int(std::max<qint64>(1, (dueNs - nowNs + 999'999) / 1'000'000));
}

} // namespace

TextLink::TextLink(int fd, ReadMode mode, const Framing &framing, const Pacing &pacing,
    SendScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_socket(fd, *this)
    , m_mode(mode)
    , m_maxWaitingBytes(framing.maxWaitingBytes)
    , m_reader(framing)
    , m_pacer(pacing)
    , m_scheduler(scheduler)
    , m_order(nextOrder())
{
    Q_ASSERT(scheduler || pacing.maxGap.count() == 0);
    if (mode == ReadMode::OnPoll) {
        m_socket.setTellingAbove(
            m_maxWaitingBytes > 0 ? std::min(m_maxWaitingBytes, PollReadAhead) : PollReadAhead);
    }
}

TextLink::~TextLink()
{
    shut();
}

QByteArrayList TextLink::takeTexts()
{
    return takeTexts(std::numeric_limits<qsizetype>::max());
}

QByteArrayList TextLink::takeTexts(qsizetype most)
{
    // What was read before now belongs to the texts as they stand now.
    if (!isOpen() || (m_socket.hasReadAhead() && !readNow()))
        return {};
    m_reader.settle(net::steadyNs());
    QByteArrayList texts = m_reader.takeTexts(most);
    // Held back while they waited; the next ones may come once there is room.
    if (m_maxWaitingBytes == 0 || m_reader.waitingBytes() < m_maxWaitingBytes)
        m_socket.setReading(true);
    else
        holdBackIfFull();
    return texts;
}

qsizetype TextLink::textsWaiting()
{
    if (!isOpen() || (m_socket.hasReadAhead() && !readNow()))
        return 0;
    m_reader.settle(net::steadyNs());
    holdBackIfFull();
    return m_reader.textCount();
}

bool TextLink::send(const QByteArray &text)
{
    return queue(text, false);
}

bool TextLink::sendReply(const QByteArray &text)
{
    return queue(text, true);
}

bool TextLink::queue(const QByteArray &text, bool reply)
{
    // A peer that has left gets nothing more; its end is reported once its texts are in.
    if (!isOpen() || text.isEmpty() || m_socket.peerEnd())
        return true;
    if (reply)
        m_pacer.pushReply(text);
    else
        m_pacer.push(text);
    if (m_scheduler && m_scheduler->isHolding()) {
        if (queuedBytes() == 0)
            m_scheduler->wakeAt(this, m_pacer.nextDueNs());
    } else {
        pump();
        if (!isOpen())
            return false;
    }
    account();
    // The text just sent may still wait whole on a peer that reads at once, and texts
    // held back only for their turn wait on us, not on the peer: only what waits
    // besides the new text, while the kernel refuses more, counts against the share.
    const qsizetype behind
        = queuedBytes() > 0 ? waitingBytes() - qMin(waitingBytes(), text.size()) : 0;
    if ((m_queueLimit > 0 && waitingBytes() > m_queueLimit)
        || (m_budget && !m_budget->allows(behind))) {
        fail(net::SocketError::call(ENOBUFS, "send"));
        return false;
    }
    return true;
}

void TextLink::setSendBudget(SendBudget *budget)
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

void TextLink::account()
{
    if (!m_budget)
        return;
    const qsizetype now = isOpen() ? waitingBytes() + m_kernelBytes : 0;
    m_budget->add(now - m_accounted);
    m_accounted = now;
}

void TextLink::pump()
{
    while (isOpen() && queuedBytes() == 0 && !m_pacer.isEmpty()) {
        const QByteArray bytes = m_pacer.take(net::steadyNs());
        if (bytes.isEmpty()) {
            m_scheduler->wakeAt(this, m_pacer.nextDueNs());
            break;
        }
        m_socket.write(bytes);
        m_pacer.wentOut(net::steadyNs());
        noteKernelBytes();
    }
    account();
}

bool TextLink::beginWrite(qint64 dueNs, SendWorkers::Job &job)
{
    if (!isOpen() || queuedBytes() > 0 || m_pacer.isEmpty())
        return false;
    m_writing = m_pacer.take(dueNs);
    if (m_writing.isEmpty()) {
        m_scheduler->wakeAt(this, m_pacer.nextDueNs());
        return false;
    }
    job = SendWorkers::Job { descriptor(), m_writing.constData(), m_writing.size(), {}, 0 };
    return true;
}

void TextLink::endWrite(const SendWorkers::Job &job)
{
    const QByteArray bytes = std::exchange(m_writing, {});
    if (!m_socket.wrote(bytes, job.result))
        return;
    m_pacer.wentOut(job.leftNs);
    noteKernelBytes();
    pump();
}

void TextLink::close()
{
    if (!isOpen())
        return;
    shut();
    Q_EMIT closed();
}

void TextLink::flushAndClose()
{
    if (!isOpen())
        return;
    QByteArray rest;
    for (const QByteArray &text : m_pacer.drop())
        rest += text;
    if (!m_socket.writeAndClose(rest))
        return;
    shut();
    Q_EMIT closed();
}

void TextLink::abort()
{
    shut();
}

void TextLink::readable()
{
    if (!readNow())
        return;
    armQuietTimer();
    textsComplete();
}

void TextLink::arrived(const char *data, qsizetype size, qint64 stampNs)
{
    m_reader.setSegmentBytes(m_socket.segmentBytes());
    m_reader.arrive(data, size, stampNs);
}

bool TextLink::readNow()
{
    if (!m_socket.read())
        return false;
    // Nothing more can come: the text under way is complete.
    if (m_socket.peerEnd())
        m_reader.end();
    return isOpen();
}

void TextLink::armQuietTimer()
{
    // At the poll the take itself ends a text that has been quiet long enough: until
    // then nothing is due, unless enough waits that reading is to stop once the text
    // under way is complete.
    if (m_mode == ReadMode::OnPoll
        && (m_maxWaitingBytes == 0 || m_reader.waitingBytes() < m_maxWaitingBytes))
        return;
    if (!m_reader.isReceiving())
        return;
    if (m_scheduler) {
        if (!std::exchange(m_quietDue, true))
            m_scheduler->quietAt(this, m_reader.burstEndsAtNs());
    } else if (!m_quietTimer.isActive()) {
        m_quietTimer.start(
            msUntil(m_reader.burstEndsAtNs(), net::steadyNs()), Qt::PreciseTimer, this);
    }
}

void TextLink::quietTimeCame()
{
    m_quietDue = false; // once; onQuiet() asks again while a text is under way
    onQuiet();
}

void TextLink::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_quietTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_quietTimer.stop(); // once; onQuiet() starts it again while a text is under way
    onQuiet();
}

void TextLink::onQuiet()
{
    if (!isOpen())
        return;
    // A late timer may find bytes waiting that the reader has not yet seen: they are
    // read first, and the reader tells a next text from the rest of this one.
    if (m_reader.isReceiving() && bytesAvailable() > 0 && !readNow())
        return;
    m_reader.settle(net::steadyNs());
    armQuietTimer();
    textsComplete();
}

void TextLink::textsComplete()
{
    if (m_mode == ReadMode::OnArrival) {
        if (m_reader.completedCount() > m_announced) {
            m_announced = m_reader.completedCount();
            Q_EMIT readyRead();
        }
        // The client's texts were acted on first; then the end.
        if (isOpen() && m_socket.peerEnd() && !m_reader.isReceiving())
            finishPeerEnd();
        return;
    }
    if (m_socket.peerEnd())
        noticePeerClose();
    else
        holdBackIfFull();
}

void TextLink::holdBackIfFull()
{
    // Enough waits for the poll once the text under way is complete; TCP holds the rest
    // back meanwhile. Whichever read found them: a take reads too.
    if (m_maxWaitingBytes == 0 || m_reader.waitingBytes() < m_maxWaitingBytes)
        return;
    if (m_reader.isReceiving())
        armQuietTimer();
    else
        m_socket.setReading(false);
}

bool TextLink::noticePeerClose()
{
    if (!isOpen())
        return false;
    if (!m_socket.peerEnd() && !readNow())
        return false;
    if (!m_socket.peerEnd() || m_reader.hasTexts() || m_reader.isReceiving())
        return false;
    finishPeerEnd();
    return true;
}

void TextLink::finishPeerEnd()
{
    const int code = *m_socket.peerEnd();
    shut();
    Q_EMIT closed();
    if (code != 0)
        Q_EMIT failed(net::SocketError::async(code));
}

void TextLink::drained()
{
    noteKernelBytes();
    pump();
}

void TextLink::noteKernelBytes()
{
    // Asked only when the kernel's share can have changed (a write, a drain), not at
    // every account: a line to hundreds of links is accounted several times on each.
    if (m_budget)
        m_kernelBytes = isOpen() ? m_socket.kernelQueuedBytes() : 0;
}

void TextLink::broke(const net::SocketError &error)
{
    fail(error);
}

void TextLink::shut()
{
    m_kernelBytes = 0;
    m_quietTimer.stop();
    m_quietDue = false;
    if (m_scheduler)
        std::exchange(m_scheduler, nullptr)->forget(this);
    m_reader.takeTexts();
    m_pacer.drop();
    m_socket.close();
    if (m_budget) {
        account();
        std::exchange(m_budget, nullptr)->leave();
    }
}

void TextLink::fail(const net::SocketError &error)
{
    const QByteArrayList unsent = m_pacer.drop();
    shut();
    Q_EMIT closed();
    Q_EMIT failed(error.withUnsent(unsent));
}

} // namespace texts
