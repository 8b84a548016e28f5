#pragma once

#include <cstdint>

namespace loadgen {

// One "key=value" line of the output that bench/run reads.
void printValue(const char *key, double value);
void printCount(const char *key, std::uint64_t value);

} // namespace loadgen
