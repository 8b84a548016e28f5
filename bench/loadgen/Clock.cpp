/*
 * Reads the two clocks as one count of nanoseconds and sleeps for a span in the same unit.
 */
#include "loadgen/Clock.h"

#include <cerrno>
#include <ctime>

namespace loadgen {

Ns nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns(ts.tv_sec) * Sec + ts.tv_nsec;
}

Ns realtimeNs()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Ns(ts.tv_sec) * Sec + ts.tv_nsec;
}

void sleepNs(Ns ns)
{
    if (ns <= 0)
        return;
    timespec ts { time_t(ns / Sec), long(ns % Sec) };
    // nanosleep() writes the time left back into ts, so a signal does not shorten the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

} // namespace loadgen
