#pragma once

#include "loadgen/Clock.h"
#include "loadgen/LineStats.h"

#include <vector>

namespace loadgen {

// How far apart in time the receivers of the lines got them.
struct Spread
{
    int lines = 0; // lines that reached every receiver
    double medianUs = -1, p99Us = -1, maxUs = -1;
    double lastLatencyMedianMs = -1; // send to last receiver, tick wait included
};

// The value at quantile q by nearest rank (sorts `values`); -1 when there are none.
double nearestRank(std::vector<Ns> &values, double q);

// Over the lines [from, to) that reached all their receivers, merged from every worker.
Spread spreadOf(const std::vector<const LineStats *> &stats, int from, int to, int receivers);

} // namespace loadgen
