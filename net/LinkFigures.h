#pragma once

#include <QtGlobal>

namespace net {

// What the platform tells of the link under a pipe, for spacing texts on it (Backend.h
// says where each figure comes from); each is 0 where it does not tell.
struct LinkFigures
{
    // The smoothed round trip, its mean deviation, and the shortest one seen lately.
    qint64 roundTripNs = 0;
    qint64 roundTripVariationNs = 0;
    qint64 leastRoundTripNs = 0;
    // How long this end waits before it sends a segment again that is not acknowledged.
    qint64 retransmitTimeoutNs = 0;
    // This end's segments sent again, so far: a loss in the stream this end sends.
    qint64 retransmissions = 0;
    // The peer's segments that came after a gap in the stream (one lost before them), so
    // far: a loss in the stream this end reads.
    qint64 outOfOrderArrivals = 0;
    // Taken by the kernel and not yet sent: the last bytes handed over have not left.
    qsizetype unsentBytes = 0;
    // The payload of this end's full segments, where the link is a network's (0 on a
    // loopback, whose segments are whatever was written).
    qsizetype sentSegmentBytes = 0;
};

} // namespace net
