#include "lan/BurstSplit.h"

namespace lan {

std::vector<Burst> splitBursts(const std::vector<Arrival> &arrivals, const ReaderRule &rule)
{
    std::vector<Burst> bursts;
    bool open = false;
    bool hadLoss = false; // a segment came out of order while the open burst was under way
    std::size_t nextOutOfOrder = 0;
    std::uint64_t lastRead = 0; // the bytes of the burst's last read
    auto endsOnFullSegment = [&](const Burst &b) {
        return rule.segmentBytes > 0
            && ((b.end - b.begin) % rule.segmentBytes == 0 || lastRead % rule.segmentBytes == 0);
    };
    auto quietOf = [&](const Burst &b) {
        const bool broken = hadLoss && rule.segmentBytes > 0 && b.end - b.begin > rule.segmentBytes;
        return broken || endsOnFullSegment(b) ? rule.segmentQuietNs : rule.quietNs;
    };
    for (const Arrival &a : arrivals) {
        // The losses seen by the time these bytes came: of the open burst if it had not
        // ended by then.
        while (rule.outOfOrderAt && nextOutOfOrder < rule.outOfOrderAt->size()
            && (*rule.outOfOrderAt)[nextOutOfOrder] <= a.stampNs) {
            const std::int64_t at = (*rule.outOfOrderAt)[nextOutOfOrder++];
            if (open && at < bursts.back().lastNs + quietOf(bursts.back()))
                hadLoss = true;
        }
        if (open) {
            Burst &b = bursts.back();
            if (a.stampNs - b.lastNs >= quietOf(b))
                open = false;
        }
        std::uint64_t at = a.begin;
        while (at < a.end) {
            if (!open) {
                bursts.push_back({ at, at, a.stampNs, a.stampNs });
                lastRead = 0;
                hadLoss = false;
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
