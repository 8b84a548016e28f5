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
    const Ns cpu0 = processCpuNs(m_opt.hostPid);
    const Ns t0 = nowNs();
    sleepNs(Ns(m_opt.idle * double(Sec)));
    const Ns cpu1 = processCpuNs(m_opt.hostPid);
    const Ns t1 = nowNs();
    printValue("idle_s", double(t1 - t0) / double(Sec));
    printCount("idle_bytes_in", bytesIn() - bytes0);
    if (cpu0 >= 0) {
        printValue("idle_cpu_ms", double(cpu1 - cpu0) / double(Ms));
        printValue("idle_cpu_pct", 100.0 * double(cpu1 - cpu0) / double(t1 - t0));
    }
}

// Figure 1: one line per tick, from each client in turn.
void BenchRun::fanout()
{
    const std::uint64_t expected = std::uint64_t(m_opt.fanoutLines) * (m_opt.clients - 1);
    const Ns t0 = nowNs() + 50 * Ms;
    const Ns deadline = t0 + Ns(m_opt.fanoutLines * m_opt.fanoutInterval * double(Sec))
        + Ns(m_opt.drainTimeout * double(Sec));
    setPhase(PhaseFanout, t0);
    const auto deliveredNow
        = [this] { return sum([](Worker &w) { return w.deliveredFanout.load(); }); };
    while (nowNs() < deadline && deliveredNow() < expected)
        sleepNs(1 * Ms);
    setPhase(PhaseQuiet, nowNs());
    const std::uint64_t delivered = deliveredNow();
    const Spread s = spreadOf(stats(), 0, m_opt.fanoutLines, m_opt.clients - 1);
    printCount("fanout_lines", std::uint64_t(m_opt.fanoutLines));
    printCount("fanout_expected", expected);
    printCount("fanout_delivered", delivered);
    printValue("fanout_spread_median_us", s.medianUs);
    printValue("fanout_spread_p99_us", s.p99Us);
    printValue("fanout_spread_max_us", s.maxUs);
    printValue("fanout_latency_median_ms", s.lastLatencyMedianMs);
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
    rusage self0 {};
    getrusage(RUSAGE_SELF, &self0);
    sleepNs(t0 - nowNs() - 10 * Ms);
    const Ns cpu0 = processCpuNs(m_opt.hostPid);
    setPhase(PhaseLoad, t0);
    const auto deliveredNow
        = [this] { return sum([](Worker &w) { return w.deliveredLoad.load(); }); };
    while (nowNs() < deadline && deliveredNow() < expected)
        sleepNs(1 * Ms);
    const Ns t1 = nowNs();
    const Ns cpu1 = processCpuNs(m_opt.hostPid);
    setPhase(PhaseQuiet, nowNs());
    rusage self1 {};
    getrusage(RUSAGE_SELF, &self1);
    const std::uint64_t delivered = deliveredNow();
    const Spread s = spreadOf(stats(), m_opt.fanoutLines, m_shared.totalLines, m_opt.clients - 1);
    printCount("load_lines", lines);
    printCount("load_expected", expected);
    printCount("load_delivered", delivered);
    printValue("load_s", double(t1 - t0) / double(Sec));
    printValue("load_spread_median_us", s.medianUs);
    printValue("load_spread_p99_us", s.p99Us);
    printValue("load_spread_max_us", s.maxUs);
    printValue("load_latency_median_ms", s.lastLatencyMedianMs);
    if (cpu0 >= 0 && delivered > 0) {
        printValue("load_cpu_ms", double(cpu1 - cpu0) / double(Ms));
        printValue("load_cpu_us_per_line", double(cpu1 - cpu0) / double(Us) / double(delivered));
    }
    const auto cpuOf = [](const rusage &r) {
        return Ns(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * Sec
            + Ns(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * Us;
    };
    printValue("loadgen_cpu_ms", double(cpuOf(self1) - cpuOf(self0)) / double(Ms));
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
