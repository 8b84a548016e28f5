#include "loadgen/BenchRun.h"

#include "loadgen/Output.h"
#include "loadgen/Process.h"
#include "loadgen/Spread.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace loadgen {

BenchRun::BenchRun(const Options &options)
    : m_opt(m_shared.opt)
    , m_verbose(getenv("LOADGEN_VERBOSE") != nullptr)
{
    m_shared.opt = options;
    m_shared.loadSeconds = std::max(0, int(m_opt.load + 0.5));
    m_shared.totalLines = m_opt.fanoutLines + m_shared.loadSeconds * m_opt.clients;
}

int BenchRun::run()
{
    // A hard stop whatever happens: every phase is bounded, and so is the whole.
    const double budget = m_opt.joinTimeout + m_opt.settle + m_opt.idle
        + m_opt.fanoutLines * m_opt.fanoutInterval + m_opt.load + 2 * m_opt.drainTimeout + 60;
    alarm(unsigned(budget));
    // Line by line, so a watcher sees each phase end.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    raiseFileLimit();
    signal(SIGPIPE, SIG_IGN);

    startWorkers();
    std::printf("proto=%s\n", m_opt.proto == Proto::Chat ? "chat" : "irc");
    printCount("clients", std::uint64_t(m_opt.clients));
    printCount("threads", std::uint64_t(m_opt.threads));

    if (joinStorm()) {
        settle();
        if (m_opt.hostPid > 0) {
            std::printf("rss_joined_kb=%ld\n", statusKb(m_opt.hostPid, "VmRSS"));
            std::printf("rss_joined_peak_kb=%ld\n", statusKb(m_opt.hostPid, "VmHWM"));
        }
        if (m_opt.idle > 0)
            idle();
        if (m_opt.fanoutLines > 0)
            fanout();
        if (m_shared.loadSeconds > 0)
            load();
    }
    finish();
    std::printf("ok=%d\n", m_ok ? 1 : 0);
    std::fflush(stdout);
    return m_ok ? 0 : 1;
}

void BenchRun::startWorkers()
{
    for (int t = 0; t < m_opt.threads; ++t) {
        const int begin = int(std::int64_t(m_opt.clients) * t / m_opt.threads);
        const int end = int(std::int64_t(m_opt.clients) * (t + 1) / m_opt.threads);
        m_workers.push_back(std::make_unique<Worker>(m_shared, begin, end));
    }
    for (auto &w : m_workers)
        m_threads.emplace_back([&w] { w->run(); });
}

void BenchRun::setPhase(int phase, Ns start)
{
    m_shared.phaseStart.store(start, std::memory_order_release);
    m_shared.phase.store(phase, std::memory_order_release);
    const Ns deadline = nowNs() + 10 * Sec;
    for (const auto &w : m_workers) {
        while (w->ack.load(std::memory_order_acquire) != phase && nowNs() < deadline)
            sleepNs(100 * Us);
    }
}

bool BenchRun::allComplete() const
{
    return sum([](Worker &w) { return w.completeCount.load(); }) == std::uint64_t(m_opt.clients);
}

std::uint64_t BenchRun::bytesIn() const
{
    return sum([](Worker &w) { return w.bytesIn.load(); });
}

void BenchRun::progress(const char *what, Ns since) const
{
    std::fprintf(stderr,
        "loadgen: %s %.0f s: %" PRIu64 " connected, %" PRIu64 " heard from, %" PRIu64
        " hold the list, %" PRIu64 " bytes in\n",
        what, double(nowNs() - since) / double(Sec),
        sum([](Worker &w) { return w.connectedCount.load(); }),
        sum([](Worker &w) { return w.heardCount.load(); }),
        sum([](Worker &w) { return w.completeCount.load(); }), bytesIn());
}

std::vector<const LineStats *> BenchRun::stats() const
{
    std::vector<const LineStats *> all;
    for (const auto &w : m_workers)
        all.push_back(&w->stats());
    return all;
}

// Every client connects at once; until each holds the complete user list.
bool BenchRun::joinStorm()
{
    const Ns cpu0 = processCpuNs(m_opt.hostPid);
    const Ns start = nowNs();
    m_shared.start.store(true, std::memory_order_release);
    const Ns deadline = start + Ns(m_opt.joinTimeout * double(Sec));
    Ns end = 0;
    Ns nextReport = start + Sec;
    while (nowNs() < deadline) {
        if (allComplete()) {
            end = nowNs();
            break;
        }
        if (m_verbose && nowNs() >= nextReport) {
            nextReport += Sec;
            progress("join", start);
        }
        sleepNs(200 * Us);
    }
    const std::uint64_t bytes = bytesIn();
    const Ns cpu1 = processCpuNs(m_opt.hostPid);
    Ns lastAnswer = 0, lastComplete = 0;
    for (const auto &w : m_workers) {
        lastAnswer = std::max(lastAnswer, w->lastAnswerAt.load());
        lastComplete = std::max(lastComplete, w->lastCompleteAt.load());
    }
    printCount("join_served", sum([](Worker &w) { return w.servedCount.load(); }));
    printCount("join_answers", sum([](Worker &w) { return w.requestsAnswered.load(); }));
    if (lastAnswer > 0)
        printValue("join_last_answer_ms", double(lastAnswer - start) / double(Ms));
    if (end != 0 && lastAnswer > 0) {
        // The time the last list took after the last answer: what the rounds cost.
        printValue("join_last_complete_ms", double(lastComplete - start) / double(Ms));
        printValue("join_after_answer_ms", double(lastComplete - lastAnswer) / double(Ms));
    }
    printCount("join_connected", sum([](Worker &w) { return w.connectedCount.load(); }));
    printCount("join_heard", sum([](Worker &w) { return w.heardCount.load(); }));
    printCount("join_complete", sum([](Worker &w) { return w.completeCount.load(); }));
    printCount(
        "join_lost", sum([](Worker &w) { return w.closedCount.load() + w.failedConnects.load(); }));
    printCount("join_bytes", bytes);
    if (cpu0 >= 0)
        printValue("join_cpu_ms", double(cpu1 - cpu0) / double(Ms));
    if (end != 0) {
        printCount("join_ok", 1);
        printValue("join_ms", double(end - start) / double(Ms));
        return true;
    }
    // Not a failure of the bench: the figure says how far the storm got.
    printCount("join_ok", 0);
    printValue("join_timeout_s", m_opt.joinTimeout);
    if (m_verbose) {
        for (const auto &w : m_workers)
            w->dump();
    }
    return rejoin();
}

// The rest needs every client in: those left out join again, paced.
bool BenchRun::rejoin()
{
    const Ns start = nowNs();
    setPhase(PhaseRejoin, start);
    const Ns deadline = start + Ns((30 + 0.1 * m_opt.clients) * double(Sec));
    Ns nextReport = start + Sec;
    bool rejoined = false;
    while (nowNs() < deadline) {
        if (allComplete()) {
            rejoined = true;
            break;
        }
        if (m_verbose && nowNs() >= nextReport) {
            nextReport += Sec;
            progress("rejoin", start);
        }
        sleepNs(1 * Ms);
    }
    printCount("rejoin_reconnects", sum([](Worker &w) { return w.reconnects.load(); }));
    if (rejoined) {
        printValue("rejoin_ms", double(nowNs() - start) / double(Ms));
        return true;
    }
    m_ok = false;
    std::fprintf(stderr,
        "loadgen: join: %" PRIu64 " of %d clients hold the list after the paced rejoin\n",
        sum([](Worker &w) { return w.completeCount.load(); }), m_opt.clients);
    return false;
}

// Lets the last round of the join settle before anything is measured: until no byte
// has come for the settle time (bounded).
void BenchRun::settle()
{
    setPhase(PhaseQuiet, nowNs());
    const Ns deadline = nowNs() + 30 * Sec;
    std::uint64_t before = bytesIn();
    for (;;) {
        sleepNs(Ns(m_opt.settle * double(Sec)));
        const std::uint64_t after = bytesIn();
        if (after == before || nowNs() > deadline)
            break;
        before = after;
    }
}

// Figure 3: silent clients.
void BenchRun::idle()
{
    const std::uint64_t bytes0 = bytesIn();
    const CpuSample host0 = sampleCpu(m_opt.hostPid);
    const CpuSample self0 = sampleCpu(int(getpid()));
    const Ns stat0 = processCpuNs(m_opt.hostPid);
    const Ns t0 = nowNs();
    sleepNs(Ns(m_opt.idle * double(Sec)));
    const Ns t1 = nowNs();
    printCpu("idle", host0, self0, stat0, t1 - t0);
    printValue("idle_s", double(t1 - t0) / double(Sec));
    printCount("idle_bytes_in", bytesIn() - bytes0);
}

// The host's and this process's own time on CPU since the samples, from the threads'
// schedstat; the host's from /proc/PID/stat too, which keeps the threads that ended.
void BenchRun::printCpu(
    const char *phase, const CpuSample &host0, const CpuSample &self0, Ns statCpu0, Ns wall) const
{
    const std::string key(phase);
    const CpuSpan host = cpuBetween(host0, sampleCpu(m_opt.hostPid));
    const CpuSpan self = cpuBetween(self0, sampleCpu(int(getpid())));
    const Ns stat1 = processCpuNs(m_opt.hostPid);
    if (host.ns >= 0) {
        printValue((key + "_cpu_ms").c_str(), double(host.ns) / double(Ms));
        printValue((key + "_cpu_pct").c_str(), 100.0 * double(host.ns) / double(wall));
        printCount((key + "_cpu_threads_ended").c_str(), std::uint64_t(host.threadsEnded));
    }
    if (statCpu0 >= 0 && stat1 >= 0)
        printValue((key + "_cpu_stat_ms").c_str(), double(stat1 - statCpu0) / double(Ms));
    if (self.ns >= 0) {
        printValue((key + "_loadgen_cpu_ms").c_str(), double(self.ns) / double(Ms));
        printValue((key + "_loadgen_cpu_pct").c_str(), 100.0 * double(self.ns) / double(wall));
    }
}

void BenchRun::printSpread(const char *phase, const Spread &s) const
{
    const std::string key(phase);
    const auto print = [&](const char *what, double median, double p99, double max) {
        printValue((key + what + "_median_us").c_str(), median);
        printValue((key + what + "_p99_us").c_str(), p99);
        printValue((key + what + "_max_us").c_str(), max);
    };
    print("_spread", s.medianUs, s.p99Us, s.maxUs);
    print("_send_last", s.sendMedianUs, s.sendP99Us, s.sendMaxUs);
    if (s.tickLines > 0) {
        print("_tick_last", s.tickMedianUs, s.tickP99Us, s.tickMaxUs);
        printCount((key + "_tick_lines").c_str(), std::uint64_t(s.tickLines));
    }
}

// The polls that started in [fromRt, toRt): how long they took and how far apart they
// started. One longer than the poll interval means the host could not keep up: the run
// is saturated, and its figures per line are not those of a host that keeps its pace.
void BenchRun::printTicks(const char *phase, Ns fromRt, Ns toRt) const
{
    if (m_opt.ticks.empty())
        return;
    const Ticks ticks = readTicks(m_opt.ticks);
    const Ns interval = Ns(m_opt.pollInterval * double(Sec));
    // Timer slack and a busy machine start a poll a little late now and then.
    const Ns slack = 50 * Ms;
    std::vector<Ns> durations;
    Ns longest = 0, widest = 0;
    std::uint64_t over = 0, late = 0;
    for (size_t i = 0; i < ticks.start.size(); ++i) {
        if (ticks.start[i] < fromRt || ticks.start[i] >= toRt)
            continue;
        durations.push_back(ticks.duration[i]);
        longest = std::max(longest, ticks.duration[i]);
        over += ticks.duration[i] > interval ? 1 : 0;
        if (i > 0 && ticks.start[i - 1] >= fromRt) {
            const Ns gap = ticks.start[i] - ticks.start[i - 1];
            widest = std::max(widest, gap);
            late += gap > interval + slack ? 1 : 0;
        }
    }
    const std::string key(phase);
    printCount((key + "_ticks").c_str(), durations.size());
    if (durations.empty())
        return;
    printValue((key + "_tick_median_ms").c_str(), nearestRank(durations, 0.5) / double(Ms));
    printValue((key + "_tick_max_ms").c_str(), double(longest) / double(Ms));
    printValue((key + "_tick_interval_max_ms").c_str(), double(widest) / double(Ms));
    printCount((key + "_ticks_over").c_str(), over);
    printCount((key + "_ticks_late").c_str(), late);
    printCount((key + "_saturated").c_str(), over + late > 0 ? 1 : 0);
}

// Figure 1: one line per tick, from each client in turn.
void BenchRun::fanout()
{
    const std::uint64_t expected = std::uint64_t(m_opt.fanoutLines) * (m_opt.clients - 1);
    const Ns t0 = nowNs() + 50 * Ms;
    const Ns deadline = t0 + Ns(m_opt.fanoutLines * m_opt.fanoutInterval * double(Sec))
        + Ns(m_opt.drainTimeout * double(Sec));
    const Ns rt0 = realtimeNs();
    setPhase(PhaseFanout, t0);
    const auto deliveredNow
        = [this] { return sum([](Worker &w) { return w.deliveredFanout.load(); }); };
    while (nowNs() < deadline && deliveredNow() < expected)
        sleepNs(1 * Ms);
    setPhase(PhaseQuiet, nowNs());
    const std::uint64_t delivered = deliveredNow();
    const Ticks ticks = readTicks(m_opt.ticks);
    const Spread s = spreadOf(stats(), 0, m_opt.fanoutLines, m_opt.clients - 1, ticks);
    printCount("fanout_lines", std::uint64_t(m_opt.fanoutLines));
    printCount("fanout_expected", expected);
    printCount("fanout_delivered", delivered);
    printSpread("fanout", s);
    printTicks("fanout", rt0, realtimeNs());
    if (delivered != expected) {
        m_ok = false;
        std::fprintf(
            stderr, "loadgen: fanout: %" PRIu64 " of %" PRIu64 " delivered\n", delivered, expected);
    }
}

// Figures 1 (under load) and 2: every client sends one line a second.
void BenchRun::load()
{
    const std::uint64_t lines = std::uint64_t(m_shared.loadSeconds) * m_opt.clients;
    const std::uint64_t expected = lines * (m_opt.clients - 1);
    const Ns t0 = nowNs() + 50 * Ms;
    const Ns deadline = t0 + Ns(m_shared.loadSeconds) * Sec + Ns(m_opt.drainTimeout * double(Sec));
    sleepNs(t0 - nowNs() - 10 * Ms);
    const CpuSample host0 = sampleCpu(m_opt.hostPid);
    const CpuSample self0 = sampleCpu(int(getpid()));
    const Ns stat0 = processCpuNs(m_opt.hostPid);
    const Ns rt0 = realtimeNs();
    setPhase(PhaseLoad, t0);
    const auto deliveredNow
        = [this] { return sum([](Worker &w) { return w.deliveredLoad.load(); }); };
    while (nowNs() < deadline && deliveredNow() < expected)
        sleepNs(1 * Ms);
    const Ns t1 = nowNs();
    const CpuSpan host = cpuBetween(host0, sampleCpu(m_opt.hostPid));
    printCpu("load", host0, self0, stat0, t1 - t0);
    const Ns rt1 = realtimeNs();
    setPhase(PhaseQuiet, nowNs());
    const std::uint64_t delivered = deliveredNow();
    const Ticks ticks = readTicks(m_opt.ticks);
    const Spread s
        = spreadOf(stats(), m_opt.fanoutLines, m_shared.totalLines, m_opt.clients - 1, ticks);
    printCount("load_lines", lines);
    printCount("load_expected", expected);
    printCount("load_delivered", delivered);
    printValue("load_s", double(t1 - t0) / double(Sec));
    printSpread("load", s);
    printTicks("load", rt0, rt1);
    if (host.ns >= 0 && delivered > 0)
        printValue("load_cpu_us_per_line", double(host.ns) / double(Us) / double(delivered));
    if (delivered != expected) {
        m_ok = false;
        std::fprintf(
            stderr, "loadgen: load: %" PRIu64 " of %" PRIu64 " delivered\n", delivered, expected);
    }
}

// What the reads at the receivers held, per phase: a read of more than one text is two
// texts that a reader taking one read as one text would take as one.
void BenchRun::printReads(int phase, const char *name) const
{
    const auto total = [&](auto member) {
        return sum([&](Worker &w) { return (w.reads[phase].*member).load(); });
    };
    const std::uint64_t reads = total(&Worker::Reads::reads);
    if (reads == 0)
        return;
    const std::string key(name);
    printCount((key + "_reads").c_str(), reads);
    printCount((key + "_reads_merged").c_str(), total(&Worker::Reads::merged));
    printCount((key + "_reads_pieces").c_str(), total(&Worker::Reads::pieces));
    printCount((key + "_texts").c_str(), total(&Worker::Reads::texts));
}

// Figure 5, the checks over the whole run, and the workers stopped.
void BenchRun::finish()
{
    printReads(PhaseJoin, "join");
    printReads(PhaseFanout, "fanout");
    printReads(PhaseLoad, "load");
    if (m_opt.hostPid > 0) {
        std::printf("rss_peak_kb=%ld\n", statusKb(m_opt.hostPid, "VmHWM"));
        std::printf("rss_now_kb=%ld\n", statusKb(m_opt.hostPid, "VmRSS"));
    }
    const std::uint64_t lost = sum([](Worker &w) { return w.closedCount.load(); });
    const std::uint64_t failed = sum([](Worker &w) { return w.failedConnects.load(); });
    const std::uint64_t dups = sum([](Worker &w) { return w.duplicates.load(); });
    const std::uint64_t self = sum([](Worker &w) { return w.toSenderCount.load(); });
    const std::uint64_t bogus = sum([](Worker &w) { return w.bogusCount.load(); });
    printCount("clients_lost", lost);
    printCount("connects_failed", failed);
    printCount("duplicates", dups);
    printCount("to_sender", self);
    printCount("bogus_tokens", bogus);
    printCount("nick_requests_answered", sum([](Worker &w) { return w.requestsAnswered.load(); }));
    if (lost || failed || dups || self || bogus)
        m_ok = false;
    setPhase(PhaseStop, nowNs());
    for (auto &t : m_threads)
        t.join();
    // How far apart one receiver's reads came under load: the host's gaps between texts
    // as a reader that reads on arrival sees them.
    std::vector<Ns> gaps;
    for (const auto &w : m_workers)
        gaps.insert(gaps.end(), w->loadReadGaps().begin(), w->loadReadGaps().end());
    if (!gaps.empty()) {
        printValue("load_read_gap_p001_us", nearestRank(gaps, 0.001) / double(Us));
        printValue("load_read_gap_p01_us", nearestRank(gaps, 0.01) / double(Us));
        printValue("load_read_gap_median_us", nearestRank(gaps, 0.5) / double(Us));
    }
}

} // namespace loadgen
