#pragma once

#include "texts/Framing.h"

#include <QByteArray>
#include <QByteArrayList>

namespace texts {

// Splits what one connection delivers into texts by time: bytes that follow each
// other within the quiet time belong to one text; a text ends once the connection has
// been quiet that long, when the peer closes, or when it reaches the longest text.
// A reader that was busy sees bytes late, as if after a pause: bytes that cannot begin
// a text (the owner's rule says which) then still belong to the text under way, so that
// a late reader glues at worst, and does not cut a text in two.
// A burst that so far ends on a full segment of the network (its bytes, or those of its
// last read, a whole number of segments) is almost surely cut short by a slow link, not
// finished: it ends only after the longer quiet for segments, and whatever comes before
// then still belongs to it. A text ends on a short piece, so short texts end as fast,
// unless the link lost some of a burst of more than one segment: then the sender's
// recovery may leave a short piece inside it, and it too waits the longer quiet (a burst
// of one segment comes whole once that segment does). The longer quiet is the Framing's,
// or longer on a link whose round trip is longer (the owner says).
// Times are the caller's, in nanoseconds of its timeline.
class BurstReader
{
public:
    using CanBeginText = bool (*)(char first);

    // Of the framing, all but maxWaitingBytes (which is the owner's to keep).
    explicit BurstReader(const Framing &framing)
        : m_quietNs(framing.quiet.count())
        , m_leastSegmentQuietNs(qMax(m_quietNs, qint64(framing.segmentQuiet.count())))
        , m_segmentQuietNs(m_leastSegmentQuietNs)
        , m_maxTextBytes(framing.maxTextBytes)
        , m_canBeginText(framing.canBeginText)
    { }

    // The size of the network's full segments for what arrives next; 0: unknown.
    void setSegmentBytes(qsizetype bytes) { m_segmentBytes = bytes; }
    // The longer quiet from now on: the link's, never shorter than the Framing's.
    void setSegmentQuiet(qint64 ns) { m_segmentQuietNs = qMax(m_leastSegmentQuietNs, ns); }
    // The link has lost a piece of what it carries, as of nowNs: the burst under way, unless
    // it has ended by then, waits the longer quiet whatever its last piece.
    void lossSeen(qint64 nowNs);

    void arrive(const char *data, qsizetype size, qint64 nowNs);
    // Ends the text under way if the connection has been quiet long enough.
    void settle(qint64 nowNs);
    // The peer closed: the text under way is complete.
    void end();

    bool hasTexts() const { return !m_texts.isEmpty(); }
    // How many texts have completed so far, taken or not.
    qint64 completedCount() const { return m_completed; }
    bool isReceiving() const { return !m_burst.isEmpty(); }
    // When the text under way ends if nothing more arrives; meaningless unless receiving.
    qint64 burstEndsAtNs() const
    {
        return m_lastArrivalNs
            + (endsOnFullSegment() || brokenByLoss() ? m_segmentQuietNs : m_quietNs);
    }
    // The bytes of the complete texts that wait to be taken.
    qsizetype waitingBytes() const { return m_waitingBytes; }
    QByteArrayList takeTexts();
    // The oldest `most` complete texts; the others keep waiting.
    QByteArrayList takeTexts(qsizetype most);
    qsizetype textCount() const { return m_texts.size(); }

private:
    void completeBurst();
    bool endsOnFullSegment() const;
    bool brokenByLoss() const
    {
        return m_burstHadLoss && m_segmentBytes > 0 && m_burst.size() > m_segmentBytes;
    }

    const qint64 m_quietNs;
    const qint64 m_leastSegmentQuietNs;
    qint64 m_segmentQuietNs;
    const qsizetype m_maxTextBytes;
    const CanBeginText m_canBeginText;
    QByteArray m_burst;
    qint64 m_lastArrivalNs = 0;
    qsizetype m_lastReadBytes = 0; // of the burst, in the read stamped m_lastArrivalNs
    qsizetype m_segmentBytes = 0;
    bool m_burstHadLoss = false;
    QByteArrayList m_texts;
    qsizetype m_waitingBytes = 0;
    qint64 m_completed = 0;
};

} // namespace texts
