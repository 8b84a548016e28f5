/*
 * Prints the reason to stderr and ends the process through exit().
 */
#include "loadgen/Die.h"

#include <cstdio>
#include <cstdlib>

namespace loadgen {

void die(const char *what)
{
    std::fprintf(stderr, "loadgen: %s\n", what);
    std::exit(2);
}

} // namespace loadgen
