#include "loadgen/Spread.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace loadgen {

Ticks readTicks(const std::string &path)
{
    Ticks ticks;
    if (path.empty())
        return ticks;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return ticks;
    long long start = 0, duration = 0;
    while (std::fscanf(f, "%lld %lld", &start, &duration) == 2) {
        ticks.start.push_back(Ns(start));
        ticks.duration.push_back(Ns(duration));
    }
    std::fclose(f);
    return ticks;
}

double nearestRank(std::vector<Ns> &values, double q)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t rank = size_t(q * double(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return double(values[rank - 1]);
}

namespace {

// The program's quiet time: a line is whole at the host only once its connection has
// been quiet that long after it.
constexpr Ns TextQuiet = 1'500'000;

// The poll that relayed a line: the host takes a line at its first poll after the line
// was whole (a quiet time after it arrived), unless a poll under way reaches that
// connection later; so the first poll start a quiet time after the send, or when that
// comes after the first receiver had it, the last one before. -1: no poll recorded
// there.
Ns relayingTick(const Ticks &ticks, Ns sent, Ns firstReceived)
{
    const auto &s = ticks.start;
    const auto after = std::lower_bound(s.begin(), s.end(), sent + TextQuiet);
    if (after != s.end() && *after <= firstReceived)
        return *after;
    const auto upTo = std::upper_bound(s.begin(), s.end(), firstReceived);
    if (upTo == s.begin())
        return -1;
    return *(upTo - 1);
}

} // namespace

Spread spreadOf(const std::vector<const LineStats *> &stats, int from, int to, int receivers,
    const Ticks &ticks, Ns late)
{
    Spread r;
    std::vector<Ns> spreads, fromSend, fromTick;
    for (int id = from; id < to; ++id) {
        Ns first = INT64_MAX, last = INT64_MIN, sent = 0;
        std::uint64_t count = 0;
        for (const LineStats *s : stats) {
            first = std::min(first, s->first[size_t(id)]);
            last = std::max(last, s->last[size_t(id)]);
            sent = std::max(sent, s->sent[size_t(id)]);
            count += s->count[size_t(id)];
            r.gluedDeliveries += s->glued[size_t(id)];
        }
        r.deliveries += count;
        if (sent == 0)
            continue; // an id the run never sends
        if (count == 0)
            ++r.linesNone;
        if (count != std::uint64_t(receivers) || receivers == 0) {
            r.linesPartial += count > 0 ? 1 : 0;
            continue;
        }
        spreads.push_back(last - first);
        fromSend.push_back(last - sent);
        r.sendLate += last - sent > late ? 1 : 0;
        if (const Ns tick = relayingTick(ticks, sent, first); tick >= 0) {
            fromTick.push_back(last - tick);
            r.tickLate += last - tick > late ? 1 : 0;
        }
    }
    const auto quantiles = [](std::vector<Ns> &v, double &median, double &p99, double &max) {
        median = nearestRank(v, 0.5) / double(Us);
        p99 = nearestRank(v, 0.99) / double(Us);
        max = v.empty() ? -1 : double(v.back()) / double(Us);
    };
    r.lines = int(spreads.size());
    r.tickLines = int(fromTick.size());
    quantiles(spreads, r.medianUs, r.p99Us, r.maxUs);
    quantiles(fromSend, r.sendMedianUs, r.sendP99Us, r.sendMaxUs);
    quantiles(fromTick, r.tickMedianUs, r.tickP99Us, r.tickMaxUs);
    return r;
}

} // namespace loadgen
