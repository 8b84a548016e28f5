#pragma once

#include "net/LinkFigures.h"

#include <QtGlobal>
#include <algorithm>

namespace texts {

// What one link's figures (net::LinkFigures) make of the waits around its texts. A figure
// the platform does not tell is 0 and changes nothing: the waits are then the Framing's
// and the Pacing's. Only a network's link counts (one whose segments the platform tells):
// a loopback has neither jitter nor loss.
namespace linkquality {

// However slow the link, a receiver waits no longer than this for more of a burst: a
// text of whole segments is shown this late at worst, and the sender's next text waits
// as long. Well below a client's own gap, so that its texts never join at the host; a
// time-out of more (a round trip of over 20 ms or so) is not waited out.
inline constexpr qint64 MaxSegmentQuietNs = 250'000'000;

inline bool isNetwork(const net::LinkFigures &figures)
{
    return figures.sentSegmentBytes > 0;
}

// How much closer together two texts may arrive than they left: as much as one can be
// held up over the fastest way through, which is at most what a round trip takes above
// the shortest one, and a round trip seldom takes more than its mean and four deviations
// (what TCP reckons its time-outs from).
inline qint64 jitterNs(const net::LinkFigures &figures)
{
    if (figures.roundTripNs <= 0)
        return 0;
    const qint64 least
        = figures.leastRoundTripNs > 0 ? figures.leastRoundTripNs : figures.roundTripNs;
    return std::max<qint64>(0, figures.roundTripNs + 4 * figures.roundTripVariationNs - least);
}

// How long a receiver waits for more of a burst that ends on a full segment, or of a
// text of several segments that a loss broke: a round trip and four deviations after the
// longer of a round trip (a flight that waits until the one before is acknowledged) and
// the time-out before a segment lost at its end is sent again (this end's own, as its
// TCP reckons the same path); no less than `leastNs` (the Framing's segment quiet), no
// more than MaxSegmentQuietNs.
inline qint64 segmentQuietNs(const net::LinkFigures &figures, qint64 leastNs)
{
    const qint64 most = std::max(leastNs, MaxSegmentQuietNs);
    const qint64 wanted = figures.roundTripNs + 4 * figures.roundTripVariationNs
        + std::max(figures.roundTripNs, figures.retransmitTimeoutNs);
    return std::clamp(wanted, leastNs, most);
}

// How long a sender lets that wait be before its next text: twice what its own figures
// make of it, as the receiver reckons from figures of its own, within the same bounds.
inline qint64 receiversSegmentQuietNs(const net::LinkFigures &figures, qint64 leastNs)
{
    return std::min(2 * segmentQuietNs(figures, leastNs), std::max(leastNs, MaxSegmentQuietNs));
}

} // namespace linkquality

} // namespace texts
