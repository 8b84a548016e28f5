#pragma once

#include <cstdint>

namespace loadgen {

// CLOCK_MONOTONIC nanoseconds: the one time base of every figure.
using Ns = std::int64_t;
constexpr Ns Us = 1'000;
constexpr Ns Ms = 1'000'000;
constexpr Ns Sec = 1'000'000'000;

Ns nowNs();
void sleepNs(Ns ns);

} // namespace loadgen
