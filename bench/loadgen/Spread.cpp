#include "loadgen/Spread.h"

#include <algorithm>
#include <cstdint>

namespace loadgen {

double nearestRank(std::vector<Ns> &values, double q)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t rank = size_t(q * double(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return double(values[rank - 1]);
}

Spread spreadOf(const std::vector<const LineStats *> &stats, int from, int to, int receivers)
{
    std::vector<Ns> spreads, latencies;
    for (int id = from; id < to; ++id) {
        Ns first = INT64_MAX, last = INT64_MIN, sent = 0;
        std::uint64_t count = 0;
        for (const LineStats *s : stats) {
            first = std::min(first, s->first[size_t(id)]);
            last = std::max(last, s->last[size_t(id)]);
            sent = std::max(sent, s->sent[size_t(id)]);
            count += s->count[size_t(id)];
        }
        if (count != std::uint64_t(receivers) || receivers == 0)
            continue;
        spreads.push_back(last - first);
        latencies.push_back(last - sent);
    }
    Spread r;
    r.lines = int(spreads.size());
    r.medianUs = nearestRank(spreads, 0.5) / double(Us);
    r.p99Us = nearestRank(spreads, 0.99) / double(Us);
    r.maxUs = spreads.empty() ? -1 : double(spreads.back()) / double(Us);
    r.lastLatencyMedianMs = nearestRank(latencies, 0.5) / double(Ms);
    return r;
}

} // namespace loadgen
