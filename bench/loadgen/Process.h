#pragma once

#include "loadgen/Clock.h"

namespace loadgen {

// User + system CPU of the whole process in ns, every thread it ever had included (the
// host's pooled threads come and go); -1 when unreadable. Resolution: one clock tick.
Ns processCpuNs(int pid);
// A "kB" field of /proc/PID/status (VmRSS, VmHWM); -1 when unreadable.
long statusKb(int pid, const char *key);
// This process holds a descriptor per client.
void raiseFileLimit();

} // namespace loadgen
