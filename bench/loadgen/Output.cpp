/*
 * Prints results to stdout as key=value lines, measured values with six significant digits, counts
 * in full.
 */
#include "loadgen/Output.h"

#include <cinttypes>
#include <cstdio>

namespace loadgen {

void printValue(const char *key, double value)
{
    std::printf("%s=%.6g\n", key, value);
}

void printCount(const char *key, std::uint64_t value)
{
    std::printf("%s=%" PRIu64 "\n", key, value);
}

} // namespace loadgen
