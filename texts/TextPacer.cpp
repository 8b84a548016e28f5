#include "texts/TextPacer.h"

#include <algorithm>
#include <utility>

namespace texts {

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
    // On the beat unless a whole gap late: then the beat starts again from now.
    const qint64 turn = m_turnNs + m_gapNs;
    m_turnNs = nowNs - turn < m_gapNs ? turn : nowNs;
    m_leftNs = nowNs;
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
    if (isEmpty())
        m_gapNs = m_maxGapNs;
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
    return rest;
}

} // namespace texts
