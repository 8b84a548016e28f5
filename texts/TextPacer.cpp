#include "texts/TextPacer.h"

#include <algorithm>
#include <utility>

namespace texts {

qsizetype TextPacer::waitingCount() const
{
    return m_texts.size() - m_first + (m_reply.isEmpty() ? 0 : 1);
}

qint64 TextPacer::ordinaryDueNs() const
{
    return std::max(m_turnNs + m_gapNs, m_leftNs + m_leastGapNs);
}

qint64 TextPacer::nextDueNs() const
{
    const qint64 due = ordinaryDueNs();
    if (m_linkExtraNs <= 0)
        return due;
    const qint64 link = m_leftNs + m_leastGapNs + m_linkExtraNs;
    if (m_receiverWaits && !m_waitedOut)
        return std::max(due, link);
    // The texts waiting share the rest of the stretch evenly: were the first few to take it
    // all, the many behind them would go at the ordinary gap, and a crowd's texts are the
    // ones a varying delay brings closest together.
    const qint64 latest = latestDueNs();
    const qsizetype waiting = std::max<qsizetype>(1, waitingCount());
    const qint64 end = latest + (waiting - 1) * m_gapNs;
    const qint64 share = m_leftNs + std::max<qint64>(0, end - m_leftNs) / waiting;
    return std::max(due, std::min({ link, share, latest }));
}

qint64 TextPacer::latestDueNs() const
{
    // Texts that have not begun to go have the whole stretch from the first one's turn.
    const qint64 end = m_together ? m_stretchEndNs : ordinaryDueNs() + m_stretchNs;
    return end - std::max<qsizetype>(0, waitingCount() - 1) * m_gapNs;
}

void TextPacer::push(const QByteArray &text)
{
    m_texts.append(text);
    m_waitingBytes += text.size();
    if (m_minGapNs != m_maxGapNs)
        m_gapNs = std::min(
            m_gapNs, std::clamp(m_spreadNs / (m_texts.size() - m_first), m_minGapNs, m_maxGapNs));
}

void TextPacer::pushReply(const QByteArray &text)
{
    m_reply = text;
}

QByteArray TextPacer::take(qint64 nowNs)
{
    if (isEmpty() || nowNs < nextDueNs())
        return {};
    // The stretch of the texts waiting together runs from when the first one goes, or
    // from its ordinary turn if it went when its link let it; those still waiting once
    // it is over share another.
    if (!m_together || nowNs >= m_stretchEndNs) {
        const qint64 ordinary = ordinaryDueNs();
        const qint64 due = nextDueNs();
        const bool heldByLink = due > ordinary && due + MaxEarlyNs >= nowNs;
        m_stretchEndNs = (heldByLink ? ordinary : nowNs) + m_stretchNs;
        m_together = true;
        m_waitedOut = false;
    }
    if (m_receiverWaits && m_linkExtraNs > 0)
        m_waitedOut = true;
    // On the beat unless a whole gap late: then the beat starts again from now.
    const qint64 turn = m_turnNs + m_gapNs;
    m_turnNs = nowNs - turn < m_gapNs ? turn : nowNs;
    m_leftNs = nowNs;
    m_linkExtraNs = 0;
    m_receiverWaits = false;
    const bool replyNow = !m_reply.isEmpty() && (!m_repliedLast || m_texts.size() == m_first);
    m_repliedLast = replyNow;
    QByteArray out;
    if (replyNow) {
        out = std::exchange(m_reply, {});
    } else {
        out = std::exchange(m_texts[m_first++], {});
        m_waitingBytes -= out.size();
        // Drop the sent ones now and then, so the list does not grow and stays linear.
        if (m_first == m_texts.size()) {
            m_texts.clear();
            m_first = 0;
        } else if (m_first >= 64 && m_first * 2 >= m_texts.size()) {
            m_texts.remove(0, m_first);
            m_first = 0;
        }
    }
    if (isEmpty()) {
        m_gapNs = m_maxGapNs;
        m_together = false;
    }
    return out;
}

QByteArrayList TextPacer::drop()
{
    QByteArrayList rest = m_texts.mid(m_first);
    if (!m_reply.isEmpty())
        rest.prepend(std::exchange(m_reply, {}));
    m_texts.clear();
    m_first = 0;
    m_waitingBytes = 0;
    m_gapNs = m_maxGapNs;
    m_together = false;
    return rest;
}

} // namespace texts
