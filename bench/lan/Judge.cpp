/*
 * Lays each text's byte range over the bursts and marks it glued or cut, then looks up the
 * arrivals behind those bytes to tell whether a gap in the TCP stream played a part. Arrivals and
 * bursts must be in stream order and come from the same stream, because both are searched by
 * binary search on their end offsets.
 */
#include "lan/Judge.h"

#include <algorithm>

namespace lan {

namespace {

// The arrival that brought byte `at`.
const Arrival &arrivalOf(const std::vector<Arrival> &arrivals, std::uint64_t at)
{
    const auto it = std::upper_bound(arrivals.begin(), arrivals.end(), at,
        [](std::uint64_t offset, const Arrival &a) { return offset < a.end; });
    return it == arrivals.end() ? arrivals.back() : *it;
}

} // namespace

std::vector<Verdict> judge(std::string_view stream, const std::vector<WireText> &texts,
    const std::vector<Arrival> &arrivals, const std::vector<Burst> &bursts)
{
    std::vector<Verdict> verdicts(texts.size());
    if (arrivals.empty() || bursts.empty())
        return verdicts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const WireText &t = texts[i];
        Verdict &v = verdicts[i];
        // An empty text, or one that reaches past the last burst, keeps the default verdict with
        // both stamps 0.
        if (t.end <= t.begin || t.end > bursts.back().end)
            continue;
        v.firstNs = arrivalOf(arrivals, t.begin).stampNs;
        v.lastNs = arrivalOf(arrivals, t.end - 1).stampNs;
        auto b = std::upper_bound(bursts.begin(), bursts.end(), t.begin,
            [](std::uint64_t offset, const Burst &burst) { return offset < burst.end; });
        const auto first = b;
        for (; b != bursts.end() && b->begin < t.end; ++b) {
            // For a text [10, 30) and bursts [0, 20) and [20, 30), the first burst starts before
            // the text, so it is glued; the second is a later piece, so it is also cut.
            const bool others = b->begin < t.begin || b->end > t.end;
            if (others) {
                v.glued = true;
                // Held back: some arrival inside this burst let go of bytes TCP had held.
                for (std::uint64_t at = std::max(b->begin, t.begin);
                     at < std::min(b->end, t.end);) {
                    const Arrival &a = arrivalOf(arrivals, at);
                    if (a.releasedHeld)
                        v.gluedHeld = true;
                    // Goes on to the next arrival, so each one that overlaps the text in this
                    // burst is looked at once.
                    at = a.end;
                }
            }
            if (b != first) {
                v.cut = true;
                if (arrivalOf(arrivals, b->begin).filledGap)
                    v.cutHeld = true;
                const char c = stream[std::size_t(b->begin)];
                if (c < '0' || c > '9')
                    v.tailNoKind = true;
            }
        }
    }
    return verdicts;
}

} // namespace lan
