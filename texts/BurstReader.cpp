/*
 * Gathers one connection's bytes into a burst and queues each finished burst until the owner takes
 * it. No clock runs here: a burst gone quiet stays under way until settle() or a later arrive()
 * ends it. Every ending passes through completeBurst(), which keeps the queue and its counters in
 * step.
 */
#include "texts/BurstReader.h"

#include <algorithm>
#include <utility>

namespace texts {

void BurstReader::arrive(const char *data, qsizetype size, qint64 nowNs)
{
    // Comes before the new stamp is stored, as the old burst's end is reckoned from its last
    // arrival.
    if (size > 0 && !(isReceiving() && !m_canBeginText(data[0])))
        settle(nowNs);
    // One read's pieces share its stamp.
    if (!isReceiving() || nowNs != m_lastArrivalNs)
        m_lastReadBytes = 0;
    while (size > 0) {
        const qsizetype room = m_maxTextBytes - m_burst.size();
        const qsizetype part = qMin(room, size);
        m_burst.append(data, part);
        m_lastReadBytes += part;
        data += part;
        size -= part;
        // With a limit of 10, 7 bytes held and 8 arriving, 3 finish this text and 5 begin the
        // next.
        if (m_burst.size() >= m_maxTextBytes) {
            completeBurst();
            m_lastReadBytes = 0;
        }
    }
    m_lastArrivalNs = nowNs;
}

void BurstReader::settle(qint64 nowNs)
{
    if (isReceiving() && nowNs >= burstEndsAtNs())
        completeBurst();
}

bool BurstReader::endsOnFullSegment() const
{
    if (m_segmentBytes <= 0 || !isReceiving())
        return false;
    return m_burst.size() % m_segmentBytes == 0
        || (m_lastReadBytes > 0 && m_lastReadBytes % m_segmentBytes == 0);
}

void BurstReader::lossSeen(qint64 nowNs)
{
    // A loss seen after the end must not count, or the longer quiet would revive a finished burst.
    if (isReceiving() && nowNs < burstEndsAtNs())
        m_burstHadLoss = true;
}

void BurstReader::end()
{
    if (isReceiving())
        completeBurst();
}

QByteArrayList BurstReader::takeTexts()
{
    m_waitingBytes = 0;
    return std::exchange(m_texts, {});
}

QByteArrayList BurstReader::takeTexts(qsizetype most)
{
    if (most >= m_texts.size())
        return takeTexts();
    QByteArrayList taken = m_texts.first(std::max<qsizetype>(0, most));
    m_texts.remove(0, taken.size());
    for (const QByteArray &text : std::as_const(taken))
        m_waitingBytes -= text.size();
    return taken;
}

void BurstReader::completeBurst()
{
    m_waitingBytes += m_burst.size();
    m_texts.append(std::exchange(m_burst, {}));
    m_burstHadLoss = false;
    ++m_completed;
}

} // namespace texts
