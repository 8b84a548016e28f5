#pragma once

// Splits what became readable on one connection into texts the way the program's
// reader does (texts/BurstReader), with every read taken the moment its bytes were
// readable: a text ends once the connection has been quiet for the quiet time, or for
// the longer quiet for segments when the text so far, or its last read, is a whole
// number of full segments, or when a segment came out of order (a loss) while a text of
// more than one segment was under way. A reader of our own that was late counts for
// nothing here.

#include "lan/InOrderStream.h"

#include <cstdint>
#include <vector>

namespace lan {

struct Burst
{
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::int64_t firstNs = 0; // the first bytes readable
    std::int64_t lastNs = 0; // the last bytes readable
};

struct ReaderRule
{
    std::int64_t quietNs = 1'500'000;
    std::int64_t segmentQuietNs = 20'000'000;
    std::uint64_t segmentBytes = 0; // 0: unknown, the quiet time for every burst
    std::uint64_t maxTextBytes = 1024 * 1024;
    // When segments came out of order, in time order; none: losses are not looked for.
    const std::vector<std::int64_t> *outOfOrderAt = nullptr;
};

std::vector<Burst> splitBursts(const std::vector<Arrival> &arrivals, const ReaderRule &rule);

} // namespace lan
