#pragma once

#include "loadgen/Process.h"
#include "loadgen/Shared.h"
#include "loadgen/Spread.h"
#include "loadgen/Worker.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace loadgen {

// The "run" command: N clients against one host through the join storm, settle, idle,
// fan-out and load phases, printing each phase's figures as it ends. Fails (exit 1) when
// a client is lost or a line is not delivered exactly once to every other client.
class BenchRun
{
public:
    explicit BenchRun(const Options &options);
    int run();

private:
    void startWorkers();
    // Figure 4; false when the clients left out could not join even when paced.
    bool joinStorm();
    bool rejoin();
    void settle();
    void idle();
    void fanout();
    void load();
    void crowd();
    void flood();
    void finish();
    void printReads(int phase, const char *name) const;
    void printSpread(const char *phase, const Spread &s) const;
    // Whether a poll took longer than the interval or started late.
    bool printTicks(const char *phase, Ns fromRt, Ns toRt) const;
    // The busiest thread's share of one core, %; -1 when unknown.
    double printCpu(const char *phase, const CpuSample &host0, const CpuSample &self0, Ns statCpu0,
        Ns wall) const;

    // The host's CPU and polls over one phase, and whether it was saturated there.
    struct PhaseSample
    {
        CpuSample host0, self0;
        Ns stat0 = -1, t0 = 0, rt0 = 0;
    };
    PhaseSample sampleStart(Ns t0) const;
    void printHostLoad(const char *phase, const PhaseSample &start, Ns t1, Ns rt1) const;
    std::uint64_t delivered(LineKind kind) const;
    // Over the line ids [from, to).
    Spread spreadOf(int from, int to) const;

    void setPhase(int phase, Ns start);
    bool allComplete() const;
    void progress(const char *what, Ns since) const;
    std::vector<const LineStats *> stats() const;
    template<typename Get> std::uint64_t sum(Get get) const
    {
        std::uint64_t total = 0;
        for (const auto &w : m_workers)
            total += std::uint64_t(get(*w));
        return total;
    }
    std::uint64_t bytesIn() const;

    Shared m_shared;
    const Options &m_opt;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_threads;
    bool m_ok = true;
    bool m_verbose;
};

} // namespace loadgen
