#include "texts/TextSender.h"

#include "net/Pipe.h"
#include "texts/SendBudget.h"
#include "texts/Timeline.h"

#include <utility>

namespace texts {

TextSender::TextSender(net::Pipe &pipe, Timeline &timeline, const Pacing &pacing, SendTurns *turns)
    : m_pipe(pipe)
    , m_timeline(timeline)
    , m_pacer(pacing)
    , m_turns(turns)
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
        const QByteArray bytes = m_pacer.take(m_timeline.nowNs());
        if (bytes.isEmpty()) {
            m_turns->wakeAt(*this, m_pacer.nextDueNs());
            break;
        }
        m_pipe.write(bytes);
        m_pacer.wentOut(m_timeline.nowNs());
        noteKernelBytes();
    }
    account();
}

bool TextSender::beginWrite(qint64 dueNs, SendWorkers::Job &job)
{
    if (!m_pipe.isOpen() || m_pipe.queuedBytes() > 0 || m_pacer.isEmpty())
        return false;
    m_writing = m_pacer.take(dueNs);
    if (m_writing.isEmpty()) {
        m_turns->wakeAt(*this, m_pacer.nextDueNs());
        return false;
    }
    job = SendWorkers::Job { &m_pipe, m_writing.constData(), m_writing.size(), {}, 0 };
    return true;
}

void TextSender::endWrite(const SendWorkers::Job &job)
{
    const QByteArray bytes = std::exchange(m_writing, {});
    if (!m_pipe.wrote(bytes, job.result))
        return;
    m_pacer.wentOut(job.leftNs);
    noteKernelBytes();
    pump();
}

void TextSender::drained()
{
    noteKernelBytes();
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
