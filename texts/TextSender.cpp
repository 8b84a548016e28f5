#include "texts/TextSender.h"

#include "net/Pipe.h"
#include "texts/LinkQuality.h"
#include "texts/SendBudget.h"
#include "texts/Timeline.h"

#include <algorithm>
#include <utility>

namespace texts {

namespace {

// While the text before is still leaving, the link is looked at again this often, and
// no more than an eighth of its round trip apart.
constexpr qint64 LeastLookNs = 1'000'000;

} // namespace

TextSender::TextSender(net::Pipe &pipe, Timeline &timeline, const Framing &framing,
    const Pacing &pacing, SendTurns *turns)
    : m_pipe(pipe)
    , m_timeline(timeline)
    , m_pacer(pacing)
    , m_turns(turns)
    , m_segmentQuietNs(framing.segmentQuiet.count())
    // Without a spread, or without turns, there is nothing to stretch.
    , m_link(pacing.spread.count() > 0 && turns ? LinkKind::Unknown : LinkKind::Plain)
{
    Q_ASSERT(turns || pacing.maxGap.count() == 0);
    if (m_turns)
        m_turns->join(*this);
}

TextSender::~TextSender()
{
    stop();
}

qsizetype TextSender::waitingBytes() const
{
    return m_pipe.queuedBytes() + m_pacer.waitingBytes();
}

SendBacklog TextSender::backlog() const
{
    if (!m_pipe.isOpen())
        return {};
    const bool refused = m_pipe.queuedBytes() > 0;
    return { m_pacer.waitingTexts() + (refused || !m_writing.isEmpty() ? 1 : 0), refused };
}

bool TextSender::send(const QByteArray &text, bool reply)
{
    if (reply)
        m_pacer.pushReply(text);
    else
        m_pacer.push(text);
    if (m_turns && m_turns->isHolding()) {
        if (m_pipe.queuedBytes() == 0)
            m_turns->wakeAt(*this, m_pacer.nextDueNs());
    } else {
        pump();
        if (!m_pipe.isOpen())
            return true; // the failed write is what the link reports
    }
    account();
    // The text just sent may still wait whole on a peer that reads at once, and texts
    // held back only for their turn wait on us, not on the peer: only what waits
    // besides the new text, while the kernel refuses more, counts against the share.
    const qsizetype behind
        = m_pipe.queuedBytes() > 0 ? waitingBytes() - qMin(waitingBytes(), text.size()) : 0;
    return !((m_queueLimit > 0 && waitingBytes() > m_queueLimit)
        || (m_budget && !m_budget->allows(behind)));
}

void TextSender::setBudget(SendBudget *budget)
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

void TextSender::account()
{
    if (!m_budget)
        return;
    const qsizetype now = m_pipe.isOpen() ? waitingBytes() + m_kernelBytes : 0;
    m_budget->add(now - m_accounted);
    m_accounted = now;
}

void TextSender::pump()
{
    while (m_pipe.isOpen() && m_pipe.queuedBytes() == 0 && !m_pacer.isEmpty()) {
        if (!mayWrite(m_timeline.nowNs()))
            break;
        const QByteArray bytes = m_pacer.take(m_timeline.nowNs());
        if (bytes.isEmpty()) {
            m_turns->wakeAt(*this, m_pacer.nextDueNs());
            break;
        }
        m_pipe.write(bytes);
        m_pacer.wentOut(m_timeline.nowNs());
        noteKernelBytes();
        if (m_link != LinkKind::Plain && m_pipe.isOpen())
            sent(bytes.size(), m_pipe.linkFigures());
    }
    account();
}

bool TextSender::mayWrite(qint64 dueNs)
{
    // The link is looked at only when a text may go, or while the one before is leaving.
    if (m_awaiting == Awaiting::Nothing && dueNs < m_pacer.nextDueNs()) {
        m_turns->wakeAt(*this, m_pacer.nextDueNs());
        return false;
    }
    if (!linkReady())
        return false;
    // Once it has gone, the gap after it counts from then.
    if (dueNs < m_pacer.nextDueNs()) {
        m_turns->wakeAt(*this, m_pacer.nextDueNs());
        return false;
    }
    return true;
}

bool TextSender::linkReady()
{
    if (m_link != LinkKind::Network)
        return true;
    const net::LinkFigures figures = m_pipe.linkFigures();
    // A segment sent again since the last look: TCP may yet hold the text before behind a
    // hole, and the next would join it there.
    if (figures.retransmissions > m_retransmissions) {
        m_retransmissions = figures.retransmissions;
        needAfter(m_lastSize, figures, true);
    }
    if (m_awaiting == Awaiting::Nothing)
        return true;
    const qint64 now = m_timeline.nowNs();
    // Past the latest the next may wait, as of the first look, it goes as on a link that
    // needs nothing.
    if (m_awaitUntilNs < 0)
        m_awaitUntilNs = m_pacer.latestDueNs();
    if (now < m_awaitUntilNs) {
        const bool gone = m_awaiting == Awaiting::Tail ? figures.unsentBytes == 0
                                                       : m_pipe.kernelQueuedBytes() == 0;
        m_pacer.stillLeaving(now);
        if (!gone) {
            m_turns->wakeAt(*this, std::min(now + m_lookEveryNs, m_awaitUntilNs));
            return false;
        }
    } else {
        m_pacer.setLinkGap(0);
    }
    m_awaiting = Awaiting::Nothing;
    return true;
}

void TextSender::sent(qsizetype size, const net::LinkFigures &figures)
{
    if (m_link == LinkKind::Unknown)
        m_link = linkquality::isNetwork(figures) ? LinkKind::Network : LinkKind::Plain;
    if (m_link == LinkKind::Plain)
        return;
    m_lastSize = size;
    const bool lost = figures.retransmissions > m_retransmissions;
    m_retransmissions = std::max(m_retransmissions, figures.retransmissions);
    needAfter(size, figures, lost);
}

void TextSender::needAfter(qsizetype size, const net::LinkFigures &figures, bool lost)
{
    qint64 extra = linkquality::jitterNs(figures);
    // The receiver waits longer for more of a text that ends on a full segment, and of one
    // of several segments in which it may have seen a loss.
    const qsizetype segment = figures.sentSegmentBytes;
    const bool wholeSegments = segment > 0 && size > 0 && size % segment == 0;
    const bool receiverWaits = wholeSegments || (lost && segment > 0 && size > segment);
    if (receiverWaits)
        extra += linkquality::receiversSegmentQuietNs(figures, m_segmentQuietNs);
    m_pacer.setLinkGap(extra, receiverWaits);
    // Written after the rest of a text still in the kernel, or behind a hole that TCP is
    // yet to fill, the next text would reach the receiver in one burst with it.
    m_awaiting = lost             ? Awaiting::Acknowledged
        : figures.unsentBytes > 0 ? Awaiting::Tail
                                  : Awaiting::Nothing;
    m_lookEveryNs = std::max(LeastLookNs, figures.roundTripNs / 8);
    m_awaitUntilNs = -1;
}

bool TextSender::beginWrite(qint64 dueNs, SendWorkers::Job &job)
{
    if (!m_pipe.isOpen() || m_pipe.queuedBytes() > 0 || m_pacer.isEmpty())
        return false;
    if (!mayWrite(dueNs))
        return false;
    m_writing = m_pacer.take(dueNs);
    if (m_writing.isEmpty()) {
        m_turns->wakeAt(*this, m_pacer.nextDueNs());
        return false;
    }
    job = SendWorkers::Job { .pipe = &m_pipe,
        .data = m_writing.constData(),
        .size = m_writing.size(),
        .withFigures = m_link != LinkKind::Plain };
    return true;
}

void TextSender::endWrite(const SendWorkers::Job &job)
{
    const QByteArray bytes = std::exchange(m_writing, {});
    if (!m_pipe.wrote(bytes, job.result))
        return;
    m_pacer.wentOut(job.leftNs);
    noteKernelBytes();
    if (job.withFigures)
        sent(bytes.size(), job.figures);
    pump();
}

void TextSender::drained()
{
    noteKernelBytes();
    // The rest of the text the kernel refused has just been handed over: it leaves now.
    if (m_link == LinkKind::Network && m_pipe.isOpen() && m_pipe.queuedBytes() == 0) {
        m_pacer.wentOut(m_timeline.nowNs());
        sent(m_lastSize, m_pipe.linkFigures());
    }
    pump();
}

void TextSender::noteKernelBytes()
{
    // Asked only when the kernel's share can have changed (a write, a drain), not at
    // every account: a line to hundreds of links is accounted several times on each.
    if (m_budget)
        m_kernelBytes = m_pipe.isOpen() ? m_pipe.kernelQueuedBytes() : 0;
}

QByteArrayList TextSender::stop()
{
    m_kernelBytes = 0;
    if (m_turns)
        std::exchange(m_turns, nullptr)->leave(*this);
    QByteArrayList unsent = m_pacer.drop();
    if (m_budget) {
        m_budget->add(-m_accounted);
        m_accounted = 0;
        std::exchange(m_budget, nullptr)->leave();
    }
    return unsent;
}

} // namespace texts
