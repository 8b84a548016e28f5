#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace texts {

// Spaces the texts one connection sends: a text goes out at once when the one before
// went out at least the gap ago, else it waits its turn. The gap is `spreadNs` shared
// out among the texts that have waited together since nothing waited, kept between
// `minGapNs` and `maxGapNs`: few texts get the long gap, many the short one. It
// shortens as texts join (texts to pass on come one by one: the first of a poll's must
// not hold the others back by a gap meant for one) and stays short until all are out,
// so that they are out within about `spreadNs`; more than the shortest gap lets through
// in that time keep going out one a shortest gap, in order, later. Texts never go out
// together: two texts in one burst would arrive as one. Times are the caller's, in
// nanoseconds on a steady clock.
class TextPacer
{
public:
    TextPacer(qint64 minGapNs, qint64 maxGapNs, qint64 spreadNs)
        : m_minGapNs(minGapNs)
        , m_maxGapNs(maxGapNs)
        , m_spreadNs(spreadNs)
        , m_gapNs(maxGapNs)
    { }
    // One gap whatever waits.
    explicit TextPacer(qint64 gapNs)
        : TextPacer(gapNs, gapNs, 0)
    { }

    void push(const QByteArray &text);
    // A reply to the peer: at most one waits (a new one takes the place of one waiting),
    // and it goes at the next turn, ahead of the other texts waiting, which keep their
    // order: the peer waits for it. Only if the turn before was a reply too does the
    // oldest other text go first, so that a peer asking at every turn cannot hold them
    // back for good.
    void pushReply(const QByteArray &text);
    // What is to be written now: the next text if its turn has come, nothing otherwise. What it returns counts as sent now.
    QByteArray take(qint64 nowNs);
    // When the next text's turn comes (sooner as more texts join); meaningless when
    // nothing waits.
    qint64 nextDueNs() const { return m_lastSentNs + m_gapNs; }
    bool isEmpty() const { return m_texts.isEmpty() && m_reply.isEmpty(); }
    qsizetype waitingBytes() const { return m_waitingBytes + m_reply.size(); }
    // Every text still waiting, which will not go out now.
    QByteArrayList drop();

private:
    const qint64 m_minGapNs;
    const qint64 m_maxGapNs;
    const qint64 m_spreadNs;
    QByteArrayList m_texts;
    QByteArray m_reply;
    bool m_repliedLast = false; // the last text out was a reply
    qsizetype m_first = 0; // texts before it have gone
    qsizetype m_waitingBytes = 0;
    qint64 m_gapNs; // for the texts waiting together now
    qint64 m_lastSentNs = -(qint64(1) << 62);
};

} // namespace texts
