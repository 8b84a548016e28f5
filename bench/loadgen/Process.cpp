#include "loadgen/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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
    return Ns((utime + stime) * (unsigned long long)(Sec / tick));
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
    }
    closedir(dir);
    sample.ok = !sample.byThread.empty();
    return sample;
}

CpuSpan cpuBetween(const CpuSample &before, const CpuSample &after)
{
    CpuSpan span;
    if (!before.ok || !after.ok)
        return span;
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
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace loadgen
