#include "lan/BurstSplit.h"

namespace lan {

std::vector<Burst> splitBursts(const std::vector<Arrival> &arrivals, const ReaderRule &rule)
{
    std::vector<Burst> bursts;
    bool open = false;
    std::uint64_t lastRead = 0; // the bytes of the burst's last read
    auto endsOnFullSegment = [&](const Burst &b) {
        return rule.segmentBytes > 0
            && ((b.end - b.begin) % rule.segmentBytes == 0 || lastRead % rule.segmentBytes == 0);
    };
    for (const Arrival &a : arrivals) {
        if (open) {
            Burst &b = bursts.back();
            const std::int64_t quiet = endsOnFullSegment(b) ? rule.segmentQuietNs : rule.quietNs;
            if (a.stampNs - b.lastNs >= quiet)
                open = false;
        }
        std::uint64_t at = a.begin;
        while (at < a.end) {
            if (!open) {
                bursts.push_back({ at, at, a.stampNs, a.stampNs });
                lastRead = 0;
                open = true;
            }
            Burst &b = bursts.back();
            if (b.lastNs != a.stampNs)
                lastRead = 0;
            const std::uint64_t part = std::min(a.end - at, rule.maxTextBytes - (b.end - b.begin));
            b.end += part;
            b.lastNs = a.stampNs;
            lastRead += part;
            at += part;
            if (b.end - b.begin >= rule.maxTextBytes)
                open = false;
        }
    }
    return bursts;
}

} // namespace lan
