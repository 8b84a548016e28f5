#pragma once

#include "texts/Framing.h"

#include <QByteArray>
#include <QByteArrayList>
#include <algorithm>

namespace texts {

// Spaces the texts one connection sends: a text goes out at once when the one before
// went out at least the gap ago, else it waits its turn. The gap is the Pacing's `spread` shared
// out among the texts that have waited together since nothing waited, kept between
// `minGap` and `maxGap`: few texts get the long gap, many the short one. It
// shortens as texts join (texts to pass on come one by one: the first of a poll's must
// not hold the others back by a gap meant for one) and stays short until all are out,
// so that they are out within about `spread`; more than the shortest gap lets through
// in that time keep going out one a shortest gap, in order, later. Texts never go out
// together: two texts in one burst would arrive as one.
//
// Turns keep their beat: a text that left late does not push the later turns back, so
// links woken together stay together and a late turn is caught up. But a text never
// follows the one before sooner than `leastGap` after that one really left (as the
// caller reports it, wentOut()): however late a send was, the two stay apart. Times
// are the caller's, in nanoseconds of its timeline.
class TextPacer
{
public:
    explicit TextPacer(const Pacing &pacing)
        : m_minGapNs(pacing.minGap.count())
        , m_maxGapNs(pacing.maxGap.count())
        , m_spreadNs(pacing.spread.count())
        , m_leastGapNs(pacing.leastGap.count() > 0
                  ? std::min(qint64(pacing.leastGap.count()), m_minGapNs)
                  : m_minGapNs)
        , m_gapNs(m_maxGapNs)
    { }

    void push(const QByteArray &text);
    // A reply to the peer: at most one waits (a new one takes the place of one waiting),
    // and it goes at the next turn, ahead of the other texts waiting, which keep their
    // order: the peer waits for it. Only if the turn before was a reply too does the
    // oldest other text go first, so that a peer asking at every turn cannot hold them
    // back for good.
    void pushReply(const QByteArray &text);
    // What is to be written now: the next text if its turn has come, nothing otherwise.
    // What it returns counts as sent now, until wentOut() says when it left.
    QByteArray take(qint64 nowNs);
    // The text last taken left at leftNs (after its send returned).
    void wentOut(qint64 leftNs) { m_leftNs = std::max(m_leftNs, leftNs); }
    // When the next text's turn comes (sooner as more texts join), and no sooner than
    // the least gap after the last one left; meaningless when nothing waits.
    qint64 nextDueNs() const { return std::max(m_turnNs + m_gapNs, m_leftNs + m_leastGapNs); }
    bool isEmpty() const { return m_texts.isEmpty() && m_reply.isEmpty(); }
    qsizetype waitingTexts() const
    {
        return m_texts.size() - m_first + (m_reply.isEmpty() ? 0 : 1);
    }
    qsizetype waitingBytes() const { return m_waitingBytes + m_reply.size(); }
    // Every text still waiting, which will not go out now.
    QByteArrayList drop();

private:
    const qint64 m_minGapNs;
    const qint64 m_maxGapNs;
    const qint64 m_spreadNs;
    const qint64 m_leastGapNs;
    QByteArrayList m_texts;
    QByteArray m_reply;
    bool m_repliedLast = false; // the last text out was a reply
    qsizetype m_first = 0; // texts before it have gone
    qsizetype m_waitingBytes = 0;
    qint64 m_gapNs; // for the texts waiting together now
    qint64 m_turnNs = -(qint64(1) << 62); // the last text's turn
    qint64 m_leftNs = -(qint64(1) << 62); // when it left
};

} // namespace texts
