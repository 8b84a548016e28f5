#pragma once

#include "loadgen/Output.h"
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
// fan-out and load phases, writing each phase's figures as it ends, one member of the
// JSON output a phase. Fails (exit 1) when a client is lost or a line is not delivered
// exactly once to every other client.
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
    // What the receivers' reads in a phase held; empty when there were none.
    Json reads(int phase) const;
    // The figures of a phase's lines, as members of the phase's object.
    static void addSpread(Json &json, const Spread &s);
    // The polls that started in the phase; whether one took longer than the interval or
    // started late.
    bool addPolls(Json &json, Ns fromRt, Ns toRt) const;

    // The host's CPU and the load generator's over a phase, and the time stolen from each.
    struct PhaseCpu
    {
        Json host, self, stolen;
        Ns hostNs = -1;
        double busiestPct = -1; // the busiest thread's share of one core, %
    };
    PhaseCpu cpuOver(const CpuSample &host0, const CpuSample &self0, Ns statCpu0, Ns wall) const;
    static void addCpu(Json &json, const PhaseCpu &cpu);

    // The host's CPU and polls over one phase, and whether it was saturated there.
    struct PhaseSample
    {
        CpuSample host0, self0;
        Ns stat0 = -1, t0 = 0, rt0 = 0;
    };
    PhaseSample sampleStart(Ns t0) const;
    // Adds the host's load over the phase; returns the host's time on CPU (-1: unknown).
    Ns addHostLoad(Json &json, const PhaseSample &start, Ns t1, Ns rt1) const;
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
    JsonOutput m_out;
    // Once all have joined; a run whose join failed has none.
    static constexpr long NotRead = -2;
    long m_rssJoinedKb = NotRead, m_rssJoinedPeakKb = NotRead;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_threads;
    bool m_ok = true;
    bool m_verbose;
};

} // namespace loadgen
