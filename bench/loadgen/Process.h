#pragma once

#include "loadgen/Clock.h"

#include <map>

namespace loadgen {

// User + system CPU of the whole process in ns, every thread it ever had included (the
// host's pooled threads come and go); -1 when unreadable. Resolution: one clock tick.
Ns processCpuNs(int pid);

// Time on CPU of each thread of a process, from /proc/PID/task/*/schedstat (ns, exact).
// A thread that ends between two samples takes its time with it; the samples say how
// many did, and processCpuNs() over the same span covers them at a tick's resolution.
// Context switches of a thread (/proc/PID/task/TID/status): voluntary ones are its waits
// (every wake-up after a sleep is one), involuntary ones the scheduler's preemptions.
struct Switches
{
    long long voluntary = 0;
    long long involuntary = 0;
};
struct CpuSample
{
    std::map<int, Ns> byThread;
    std::map<int, Switches> switchesByThread;
    int pid = 0;
    bool ok = false;
    // The hypervisor's steal over the CPUs the process may run on (/proc/stat), at a
    // tick's resolution; -1 when unreadable. A guest's thread that had its CPU taken
    // away is late by as long, whatever the program did.
    Ns stolenNs = -1;
    int cpus = 0;
};
CpuSample sampleCpu(int pid);
struct CpuSpan
{
    Ns ns = -1; // over the threads alive at the end
    Ns busiestNs = -1; // the one thread that was on CPU the longest
    int threadsEnded = 0;
    Ns stolenNs = -1; // summed over the process's CPUs
    int cpus = 0;
    // Over the threads alive at the end, and the main thread's (TID = PID) apart; a
    // thread that ended takes its switches with it, as its time.
    Switches switches, mainSwitches;
    bool switchesOk = false;
};
CpuSpan cpuBetween(const CpuSample &before, const CpuSample &after);

// A "kB" field of /proc/PID/status (VmRSS, VmHWM); -1 when unreadable.
long statusKb(int pid, const char *key);
// This process holds a descriptor per client.
void raiseFileLimit();

} // namespace loadgen
