/*
 * Reads CPU time, context switches, CPU steal and memory figures of a process from the text files
 * under /proc, and turns two samples into what was spent between them. sampleCpu() gathers figures
 * by thread ID into one sample; cpuBetween() subtracts the earlier sample from the later, so the
 * order of its arguments matters. Nothing is kept between calls, and an unreadable figure shows as
 * -1 or a false flag instead of an error. raiseFileLimit() stands apart and acts on the calling
 * process.
 */
#include "loadgen/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace loadgen {

namespace {

Ns statCpuNs(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buf[2048];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold spaces; the fields that follow it do not.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    ++p;
    unsigned long long utime = 0, stime = 0;
    // After ')': state is field 3; utime is field 14, stime 15.
    for (int field = 3; field <= 15 && *p; ++field) {
        // Each pass starts on the blanks before a field and ends on the blank after it, which
        // keeps the counter in step with the text.
        while (*p == ' ')
            ++p;
        if (field == 14)
            utime = std::strtoull(p, nullptr, 10);
        if (field == 15)
            stime = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    const long tick = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second a tick is 10,000,000 ns, so 3 user and 2 system ticks give 50,000,000
    // ns.
    return Ns((utime + stime) * (unsigned long long)(Sec / tick));
}

// The steal column of /proc/stat, summed over the CPUs in the set.
Ns stolenNs(const cpu_set_t &cpus)
{
    FILE *f = std::fopen("/proc/stat", "r");
    if (!f)
        return -1;
    char line[512];
    unsigned long long ticks = 0;
    // Tells a steal of zero, a valid result, from no CPU of the set being listed, which gives -1.
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        // cpuN user nice system idle iowait irq softirq steal; not the machine's sum
        // ("cpu "), whose first figure %d would take for a CPU's number.
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
            continue;
        int cpu = -1;
        unsigned long long field[8] = {};
        if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &field[0],
                &field[1], &field[2], &field[3], &field[4], &field[5], &field[6], &field[7])
                == 9
            && cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &cpus)) {
            ticks += field[7];
            found = true;
        }
    }
    std::fclose(f);
    const long tick = sysconf(_SC_CLK_TCK);
    return found ? Ns(ticks * (unsigned long long)(Sec / tick)) : -1;
}

// The two counts of a thread's status file; false when it is gone or has none.
bool readSwitches(int pid, int tid, Switches &out)
{
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/status", pid, tid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    char line[256];
    int found = 0;
    while (found < 2 && std::fgets(line, sizeof line, f)) {
        long long value = 0;
        // The literal text must match from the line's start, so the "nonvoluntary" line fails here
        // and falls to the second format.
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1) {
            out.voluntary = value;
            ++found;
        } else if (std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) {
            out.involuntary = value;
            ++found;
        }
    }
    std::fclose(f);
    return found == 2;
}

} // namespace

Ns processCpuNs(int pid)
{
    return pid > 0 ? statCpuNs(pid) : -1;
}

CpuSample sampleCpu(int pid)
{
    CpuSample sample;
    if (pid <= 0)
        return sample;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR *dir = opendir(path);
    if (!dir)
        return sample;
    while (const dirent *entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        char file[96];
        std::snprintf(file, sizeof file, "/proc/%d/task/%d/schedstat", pid, tid);
        FILE *f = std::fopen(file, "r");
        if (!f)
            continue; // ended meanwhile
        unsigned long long onCpu = 0;
        if (std::fscanf(f, "%llu", &onCpu) == 1)
            sample.byThread[tid] = Ns(onCpu);
        std::fclose(f);
        Switches switches;
        // Kept only with both counts read, so a thread can have a time here and no switches.
        if (readSwitches(pid, tid, switches))
            sample.switchesByThread[tid] = switches;
    }
    sample.pid = pid;
    closedir(dir);
    sample.ok = !sample.byThread.empty();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Asks for the main thread's mask; on failure the steal stays -1 and cpus 0, while ok is
    // unaffected.
    if (sched_getaffinity(pid, sizeof cpus, &cpus) == 0) {
        sample.cpus = CPU_COUNT(&cpus);
        sample.stolenNs = stolenNs(cpus);
    }
    return sample;
}

// Takes the threads of the later sample and subtracts what each had before. Thread 7 going from 5
// to 9 ms and a new thread 8 at 3 ms give ns = 7 ms and busiestNs = 4 ms.
CpuSpan cpuBetween(const CpuSample &before, const CpuSample &after)
{
    CpuSpan span;
    if (!before.ok || !after.ok)
        return span;
    // The default of -1 means unknown and would leave the sum 1 ns short.
    span.ns = 0;
    span.busiestNs = 0;
    for (const auto &[tid, ns] : after.byThread) {
        const auto was = before.byThread.find(tid);
        const Ns spent = ns - (was == before.byThread.end() ? 0 : was->second);
        span.ns += spent;
        span.busiestNs = std::max(span.busiestNs, spent);
    }
    for (const auto &entry : before.byThread)
        span.threadsEnded += after.byThread.count(entry.first) ? 0 : 1;
    span.switchesOk = !after.switchesByThread.empty() && before.pid == after.pid;
    for (const auto &[tid, now] : after.switchesByThread) {
        const auto was = before.switchesByThread.find(tid);
        const Switches then = was == before.switchesByThread.end() ? Switches {} : was->second;
        const Switches spent { now.voluntary - then.voluntary, now.involuntary - then.involuntary };
        span.switches.voluntary += spent.voluntary;
        span.switches.involuntary += spent.involuntary;
        if (tid == after.pid)
            span.mainSwitches = spent;
    }
    // Sums over different numbers of CPUs have no meaningful difference, so both fields then keep
    // their defaults.
    if (before.stolenNs >= 0 && after.stolenNs >= 0 && before.cpus == after.cpus) {
        span.stolenNs = after.stolenNs - before.stolenNs;
        span.cpus = after.cpus;
    }
    return span;
}

long statusKb(int pid, const char *key)
{
    if (pid <= 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t keyLen = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // The colon makes the whole name match: a key that is only the start of a longer name is
        // passed over.
        if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
            value = std::strtol(line + keyLen + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

void raiseFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raising the soft limit up to the hard one needs no privilege; if the call fails, the old
        // limit stays.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace loadgen
