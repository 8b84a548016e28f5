#pragma once

#include "loadgen/Clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loadgen {

// Per-line arrival figures one worker saw; merged by the main thread after the phase.
struct LineStats
{
    // The kernel's receive times at the first and last receiver, and the send time: all
    // CLOCK_REALTIME, the bench host's poll starts' clock.
    std::vector<Ns> first, last, sent;
    std::vector<std::uint32_t> count;
    // Receivers that had the line in a read together with another text: glued to it.
    std::vector<std::uint32_t> glued;

    explicit LineStats(int lines)
        : first(std::size_t(lines), INT64_MAX)
        , last(std::size_t(lines), INT64_MIN)
        , sent(std::size_t(lines), 0)
        , count(std::size_t(lines), 0)
        , glued(std::size_t(lines), 0)
    { }
};

} // namespace loadgen
