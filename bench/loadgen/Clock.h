#pragma once

#include <cstdint>

namespace loadgen {

// CLOCK_MONOTONIC nanoseconds: the time base of the phases and of the read gaps.
using Ns = std::int64_t;
constexpr Ns Us = 1'000;
constexpr Ns Ms = 1'000'000;
constexpr Ns Sec = 1'000'000'000;

Ns nowNs();
// CLOCK_REALTIME nanoseconds: the clock of the kernel's receive times (SO_TIMESTAMPNS)
// and of the bench host's poll starts.
Ns realtimeNs();
void sleepNs(Ns ns);

} // namespace loadgen
