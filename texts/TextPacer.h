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
//
// A link may need more than the least gap after a text (setLinkGap(): a link whose
// delay varies brings texts closer together on the way; a receiver waits longer for
// more of a text that ends on a full segment), and while the text before has not all
// left (stillLeaving()) the next waits too. It gets that as far as the texts waiting
// together still leave their ordinary gaps apart within the stretch: eight fifths of the
// spread since the first of them went (the host's spread is half its poll, and a poll
// takes no more texts than the shortest gap lets out in four fifths of it), and they
// share the room it leaves evenly. Past that the next goes at its ordinary turn, as it
// would on a link that needs nothing: a bad link's texts wait longer, but never hold the
// next poll's behind them.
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
        , m_stretchNs(m_spreadNs * 8 / 5)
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
    // The next text follows the one last taken at least the least gap and `extraNs` more
    // after it left, as far as the stretch allows (0: the least gap). A wait without which
    // the receiver would join the two (`receiverWaits`: the text before ends on a full
    // segment) is had in full once a stretch, past its end if need be: one such text
    // costs the texts behind it that much, a flood of them no more.
    void setLinkGap(qint64 extraNs, bool receiverWaits = false)
    {
        m_linkExtraNs = extraNs;
        m_receiverWaits = receiverWaits;
    }
    // The text last taken has not all left at nowNs: it counts as leaving then, until the
    // latest the next may wait for its link.
    void stillLeaving(qint64 nowNs) { wentOut(std::min(nowNs, latestDueNs())); }
    // When the next text's turn comes (sooner as more texts join), no sooner than the
    // least gap after the last one left, and no sooner than the link's gap after it as
    // far as the stretch allows; meaningless when nothing waits.
    qint64 nextDueNs() const;
    // The latest the next text may wait for its link: the texts behind it still leave
    // the ordinary gap apart within the stretch.
    qint64 latestDueNs() const;
    bool isEmpty() const { return m_texts.isEmpty() && m_reply.isEmpty(); }
    qsizetype waitingTexts() const
    {
        return m_texts.size() - m_first + (m_reply.isEmpty() ? 0 : 1);
    }
    qsizetype waitingBytes() const { return m_waitingBytes + m_reply.size(); }
    // Every text still waiting, which will not go out now.
    QByteArrayList drop();

private:
    qsizetype waitingCount() const;
    qint64 ordinaryDueNs() const;

    const qint64 m_minGapNs;
    const qint64 m_maxGapNs;
    const qint64 m_spreadNs;
    const qint64 m_leastGapNs;
    const qint64 m_stretchNs;
    QByteArrayList m_texts;
    QByteArray m_reply;
    bool m_repliedLast = false; // the last text out was a reply
    qsizetype m_first = 0; // texts before it have gone
    qsizetype m_waitingBytes = 0;
    qint64 m_gapNs; // for the texts waiting together now
    qint64 m_turnNs = -(qint64(1) << 62); // the last text's turn
    qint64 m_leftNs = -(qint64(1) << 62); // when it left
    qint64 m_linkExtraNs = 0; // what the link needs after it, beyond the least gap
    bool m_receiverWaits = false; // for which it may have the rest of the stretch
    bool m_waitedOut = false; // a receiver's wait was had in this stretch
    bool m_together = false; // texts waiting together have begun to go
    qint64 m_stretchEndNs = 0; // their stretch, once they have
};

} // namespace texts
