#pragma once

#include "loadgen/Clock.h"
#include "loadgen/LineStats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace loadgen {

// The bench host's polls: start (CLOCK_REALTIME) and duration, in order.
struct Ticks
{
    std::vector<Ns> start, duration;
};
// What the bench host wrote so far ("<start> <duration>" a line); empty when none.
Ticks readTicks(const std::string &path);

// How far apart in time the receivers of the lines got them, and how long after the
// send, and after the poll that relayed the line, the last of them did.
struct Spread
{
    int lines = 0; // lines that reached every receiver
    double medianUs = -1, p99Us = -1, maxUs = -1; // first to last receiver
    double sendMedianUs = -1, sendP99Us = -1, sendMaxUs = -1; // send to last receiver
    double tickMedianUs = -1, tickP99Us = -1, tickMaxUs = -1; // poll start to last receiver
    int tickLines = 0; // lines for which a poll was found
    int linesPartial = 0; // lines that reached some receivers, not all
    int linesNone = 0; // lines that reached no receiver
    std::uint64_t deliveries = 0; // (line, receiver) pairs, every line of the range
    std::uint64_t gluedDeliveries = 0; // of those, read together with another text
    int sendLate = 0; // lines whose last receiver had them over `late` after the send
    int tickLate = 0; // ... after the poll that relayed them
};

// The value at quantile q by nearest rank (sorts `values`); -1 when there are none.
double nearestRank(std::vector<Ns> &values, double q);

// Over the lines [from, to) that reached all their receivers, merged from every worker.
// `late`: the time past which a line counts as late (the poll interval).
Spread spreadOf(const std::vector<const LineStats *> &stats, int from, int to, int receivers,
    const Ticks &ticks, Ns late);

} // namespace loadgen
