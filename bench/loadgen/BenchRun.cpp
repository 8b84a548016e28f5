/*
 * Drives a load test of a chat host through a fixed series of phases and writes a JSON object of
 * figures for each. Worker threads do the clients' talking; the main thread announces a phase
 * through m_shared, sleeps in short steps while it sums the workers' atomic counters, and stops
 * waiting when the expected count is reached or a deadline passes. The join comes first because
 * the later phases count on every client being in; finish() comes last because it stops the
 * workers. Lost deliveries, a failed join and failed checks gather in m_ok, which becomes the exit
 * status.
 */
#include "loadgen/BenchRun.h"

#include "loadgen/Output.h"
#include "loadgen/Process.h"
#include "loadgen/Spread.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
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
    // The options go in before layOut(), which is given no arguments of its own.
    m_shared.opt = options;
    m_shared.layOut();
}

int BenchRun::run()
{
    // A hard stop whatever happens: every phase is bounded, and so is the whole.
    const double budget = m_opt.joinTimeout + m_opt.settle + m_opt.idle
        + m_opt.fanoutLines * m_opt.fanoutInterval + m_opt.load + 2 * m_opt.drainTimeout + 60
        + (m_opt.crowd ? m_opt.drainTimeout + 5 : 0)
        + (m_shared.floodSeconds > 0 ? m_opt.flood + m_opt.floodDrain + 5 : 0);
    // SIGALRM's default action ends the process, so even a wait without a deadline, such as the
    // thread joins in finish(), cannot hang the run.
    alarm(unsigned(budget));
    // Line by line, so a watcher sees each phase end.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    raiseFileLimit();
    // Without this, writing to a connection that the host has closed would end the process;
    // ignored, the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);

    // The threads are made before joinStorm() reads its clock, so the cost of making them stays
    // out of the join's figures.
    startWorkers();
    m_out.write(Json()
                    .text("proto", m_opt.proto == Proto::Chat ? "chat" : "irc")
                    .count("clients", std::uint64_t(m_opt.clients))
                    .count("threads", std::uint64_t(m_opt.threads)));

    // True also when the storm timed out but the paced rejoin brought everyone in. When false, the
    // measured phases are skipped, yet finish() still reports the reads and checks gathered so
    // far.
    if (joinStorm()) {
        settle();
        if (m_opt.hostPid > 0) {
            // Taken once the join has settled and before any line is sent, so this is the memory
            // the connections alone cost. VmRSS is what is resident now, VmHWM the highest it has
            // been.
            m_rssJoinedKb = statusKb(m_opt.hostPid, "VmRSS");
            m_rssJoinedPeakKb = statusKb(m_opt.hostPid, "VmHWM");
        }
        if (m_opt.idle > 0)
            idle();
        if (m_opt.fanoutLines > 0)
            fanout();
        if (m_shared.loadSeconds > 0)
            load();
        if (m_opt.crowd)
            crowd();
        if (m_shared.floodSeconds > 0)
            flood();
    }
    // This can still turn m_ok false, so the verdict is written after it.
    finish();
    m_out.write(Json().flag("ok", m_ok));
    m_out.close();
    return m_ok ? 0 : 1;
}

// Gives each worker a half-open range of clients. The ranges join without gaps and differ in size
// by at most one: 10 clients on 4 threads become 0-2, 2-5, 5-7 and 7-10. The product is taken in
// 64 bits so that it cannot overflow an int.
void BenchRun::startWorkers()
{
    for (int t = 0; t < m_opt.threads; ++t) {
        const int begin = int(std::int64_t(m_opt.clients) * t / m_opt.threads);
        const int end = int(std::int64_t(m_opt.clients) * (t + 1) / m_opt.threads);
        m_workers.push_back(std::make_unique<Worker>(m_shared, begin, end));
    }
    // Each thread holds a reference to its element of m_workers, so the threads start only when
    // the vector is full. Adding a worker later could move the elements under running threads.
    for (auto &w : m_workers)
        m_threads.emplace_back([&w] { w->run(); });
}

// Announces a phase and waits until the workers have acknowledged it. Callers that need an exact
// start pass one a little in the future, so that the workers know of it before it comes.
void BenchRun::setPhase(int phase, Ns start)
{
    // The start is stored before the phase, both with release order: a thread that reads the new
    // phase with acquire order also sees the start that belongs to it.
    m_shared.phaseStart.store(start, std::memory_order_release);
    m_shared.phase.store(phase, std::memory_order_release);
    // One deadline for all the workers together. A worker that has not answered after 10 s does
    // not stop the run; the phase goes on without its acknowledgement.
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
    // The counters are read one after another while the workers run, so this is no snapshot.
    // Callers compare two sums taken some time apart.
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
    // The pointers are borrowed from the workers and are good for as long as m_workers holds them.
    std::vector<const LineStats *> all;
    for (const auto &w : m_workers)
        all.push_back(&w->stats());
    return all;
}

// Every client connects at once; until each holds the complete user list.
bool BenchRun::joinStorm()
{
    // The host's CPU time is read before the start flag is raised, so that the first connects are
    // inside the measured span.
    const Ns cpu0 = processCpuNs(m_opt.hostPid);
    const Ns start = nowNs();
    m_shared.start.store(true, std::memory_order_release);
    const Ns deadline = start + Ns(m_opt.joinTimeout * double(Sec));
    // Stays 0 when the time runs out; below, 0 means that the storm did not complete.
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
        // Completion is noticed at the next look, so the total may read about 200 us too long.
        sleepNs(200 * Us);
    }
    // Bytes and CPU time are read straight after the wait, before the slower work of gathering and
    // writing figures.
    const std::uint64_t bytes = bytesIn();
    const Ns cpu1 = processCpuNs(m_opt.hostPid);
    Ns lastAnswer = 0, lastComplete = 0;
    // Each worker keeps the time of its own last event; the latest of them is the whole storm's.
    for (const auto &w : m_workers) {
        lastAnswer = std::max(lastAnswer, w->lastAnswerAt.load());
        lastComplete = std::max(lastComplete, w->lastCompleteAt.load());
    }
    Json join;
    join.count("served", sum([](Worker &w) { return w.servedCount.load(); }));
    join.count("answers", sum([](Worker &w) { return w.requestsAnswered.load(); }));
    // Left out when no client answered, since 0 is then no time at all and the difference would
    // mean nothing.
    if (lastAnswer > 0)
        join.number("last_answer_ms", double(lastAnswer - start) / double(Ms));
    // Told only for a complete storm, as otherwise the last list seen is not the last one due.
    // With the last answer at 120 ms and the last list at 150 ms, after_answer_ms is 30.
    if (end != 0 && lastAnswer > 0) {
        // The time the last list took after the last answer: what the rounds cost.
        join.number("last_complete_ms", double(lastComplete - start) / double(Ms));
        join.number("after_answer_ms", double(lastComplete - lastAnswer) / double(Ms));
    }
    join.count("connected", sum([](Worker &w) { return w.connectedCount.load(); }));
    join.count("heard", sum([](Worker &w) { return w.heardCount.load(); }));
    join.count("complete", sum([](Worker &w) { return w.completeCount.load(); }));
    join.count(
        "lost", sum([](Worker &w) { return w.closedCount.load() + w.failedConnects.load(); }));
    join.count("bytes", bytes);
    const std::uint64_t strange = sum([](Worker &w) { return w.strangeListCount.load(); });
    join.count("strange_lists", strange);
    // A negative reading means that the host's CPU time is not known, and the figure is left out.
    if (cpu0 >= 0)
        join.number("cpu_ms", double(cpu1 - cpu0) / double(Ms));
    join.flag("ok", end != 0);
    if (end != 0) {
        join.number("ms", double(end - start) / double(Ms));
        m_out.write(Json().object("join", join));
        return true;
    }
    // Not a failure of the bench: the figure says how far the storm got.
    join.number("timeout_s", m_opt.joinTimeout);
    if (strange > 0) {
        std::fprintf(stderr,
            "loadgen: join: the lists of %" PRIu64
            " clients name users that are not the bench's (--guest NAME for each user joined "
            "beside it)\n",
            strange);
    }
    m_out.write(Json().object("join", join));
    if (m_verbose) {
        for (const auto &w : m_workers)
            w->dump();
    }
    // The timed-out storm is already written at this point; whether the run can go on now depends
    // on the rejoin.
    return rejoin();
}

// The rest needs every client in: those left out join again, paced.
bool BenchRun::rejoin()
{
    const Ns start = nowNs();
    setPhase(PhaseRejoin, start);
    // The time allowed grows with the clients because they come back paced: 1,000 clients get 30 +
    // 100 = 130 s.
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
    Json figures;
    figures.count("reconnects", sum([](Worker &w) { return w.reconnects.load(); }));
    if (rejoined)
        figures.number("ms", double(nowNs() - start) / double(Ms));
    m_out.write(Json().object("rejoin", figures));
    if (rejoined)
        return true;
    // Only here does the join fail the run: a storm that timed out but was made good by the rejoin
    // leaves m_ok as it was.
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
    // The quiet phase set here also holds through idle(), which sets none of its own.
    setPhase(PhaseQuiet, nowNs());
    const Ns deadline = nowNs() + 30 * Sec;
    std::uint64_t before = bytesIn();
    for (;;) {
        sleepNs(Ns(m_opt.settle * double(Sec)));
        const std::uint64_t after = bytesIn();
        // With a settle time of 0.5 s, a count that goes from 1,000 to 1,400 bytes brings another
        // round, and one that stays at 1,400 ends the wait. The deadline is looked at after each
        // sleep, so the wait can pass 30 s by one settle time.
        if (after == before || nowNs() > deadline)
            break;
        before = after;
    }
}

// Figure 3: silent clients.
void BenchRun::idle()
{
    // No phase is set: the clients are still quiet from settle(), so the bytes and CPU time
    // counted here are what the host spends on clients that say nothing.
    const std::uint64_t bytes0 = bytesIn();
    const CpuSample host0 = sampleCpu(m_opt.hostPid);
    const CpuSample self0 = sampleCpu(int(getpid()));
    const Ns stat0 = processCpuNs(m_opt.hostPid);
    const Ns t0 = nowNs();
    sleepNs(Ns(m_opt.idle * double(Sec)));
    // The sleep may last longer than asked, so the rates are worked out over the time that really
    // passed.
    const Ns t1 = nowNs();
    Json figures;
    addCpu(figures, cpuOver(host0, self0, stat0, t1 - t0));
    figures.number("s", double(t1 - t0) / double(Sec));
    figures.count("bytes_in", bytesIn() - bytes0);
    m_out.write(Json().object("idle", figures));
}

// The host's and this process's own time on CPU since the samples, from the threads'
// schedstat; the host's from /proc/PID/stat too, which keeps the threads that ended.
BenchRun::PhaseCpu BenchRun::cpuOver(
    const CpuSample &host0, const CpuSample &self0, Ns statCpu0, Ns wall) const
{
    // The closing samples are taken in here, so the span ends when this is called, while `wall` is
    // the caller's. The call should come soon after the caller reads its end time, or CPU time
    // spent later is counted against a shorter wall time.
    PhaseCpu cpu;
    const CpuSpan host = cpuBetween(host0, sampleCpu(m_opt.hostPid));
    const CpuSpan self = cpuBetween(self0, sampleCpu(int(getpid())));
    const Ns stat1 = processCpuNs(m_opt.hostPid);
    // A negative time means that the threads could not be read; the host's figures are then left
    // out and hostNs keeps its initial value.
    if (host.ns >= 0) {
        cpu.hostNs = host.ns;
        cpu.busiestPct = 100.0 * double(host.busiestNs) / double(wall);
        // pct adds up the threads and can pass 100: two threads on CPU for 0.6 s each in a 1 s
        // phase give 120, while busiest_pct is 60 if neither did more. That is why saturation is
        // judged by the busiest thread.
        cpu.host.number("ms", double(host.ns) / double(Ms))
            .number("pct", 100.0 * double(host.ns) / double(wall))
            .count("threads_ended", std::uint64_t(host.threadsEnded))
            .number("busiest_pct", cpu.busiestPct);
    }
    if (host.switchesOk && wall > 0) {
        // The host's wake-ups: every voluntary switch is a sleep that ended.
        const double seconds = double(wall) / double(Sec);
        const auto total = host.switches.voluntary + host.switches.involuntary;
        const auto main = host.mainSwitches.voluntary + host.mainSwitches.involuntary;
        cpu.host.object("switches",
            Json()
                .count("voluntary", std::uint64_t(host.switches.voluntary))
                .count("involuntary", std::uint64_t(host.switches.involuntary))
                .number("per_s", double(total) / seconds)
                .count("main_voluntary", std::uint64_t(host.mainSwitches.voluntary))
                .count("main_involuntary", std::uint64_t(host.mainSwitches.involuntary))
                .number("main_per_s", double(main) / seconds));
    }
    // Needs both readings, since either may have failed by itself, for example when the host ended
    // during the phase.
    if (statCpu0 >= 0 && stat1 >= 0)
        cpu.host.number("stat_ms", double(stat1 - statCpu0) / double(Ms));
    if (self.ns >= 0) {
        cpu.self.number("ms", double(self.ns) / double(Ms))
            .number("pct", 100.0 * double(self.ns) / double(wall));
    }
    // Of all the time of the CPUs each side may run on.
    if (host.stolenNs >= 0 && host.cpus > 0)
        cpu.stolen.number("host", 100.0 * double(host.stolenNs) / (double(wall) * host.cpus));
    if (self.stolenNs >= 0 && self.cpus > 0)
        cpu.stolen.number("loadgen", 100.0 * double(self.stolenNs) / (double(wall) * self.cpus));
    return cpu;
}

void BenchRun::addCpu(Json &json, const PhaseCpu &cpu)
{
    // A part without figures is left out rather than written as an empty object.
    if (!cpu.host.empty())
        json.object("cpu", cpu.host);
    if (!cpu.self.empty())
        json.object("loadgen_cpu", cpu.self);
    if (!cpu.stolen.empty())
        json.object("stolen_pct", cpu.stolen);
}

// Takes the samples that a phase is later measured against. t0 is the phase's planned start, which
// may lie slightly ahead of the samples. rt0 is on the realtime clock, because the polls are
// picked out by that clock.
BenchRun::PhaseSample BenchRun::sampleStart(Ns t0) const
{
    PhaseSample p;
    p.host0 = sampleCpu(m_opt.hostPid);
    p.self0 = sampleCpu(int(getpid()));
    p.stat0 = processCpuNs(m_opt.hostPid);
    p.t0 = t0;
    p.rt0 = realtimeNs();
    return p;
}

// A phase is saturated when the host's busiest thread was on CPU 95 % of the time or
// more (it had no time to spare), or, for a host with polls, when one took longer than
// the interval or started late. Either way its figures are not those of a host that
// keeps its pace.
Ns BenchRun::addHostLoad(Json &json, const PhaseSample &start, Ns t1, Ns rt1) const
{
    PhaseCpu cpu = cpuOver(start.host0, start.self0, start.stat0, t1 - start.t0);
    const bool busy = cpu.busiestPct >= 95.0;
    // Set before addCpu(), which puts the host's object into the report.
    cpu.host.flag("saturated", busy);
    addCpu(json, cpu);
    // Called by itself and not inside the condition below, because it also writes the polls'
    // figures and has to run even when the host was busy.
    const bool polls = addPolls(json, start.rt0, rt1);
    json.flag("saturated", polls || busy);
    return cpu.hostNs;
}

std::uint64_t BenchRun::delivered(LineKind kind) const
{
    return sum([kind](Worker &w) { return w.deliveredBy[kind].load(); });
}

Spread BenchRun::spreadOf(int from, int to) const
{
    // Line ids are laid out phase after phase, and `to` is one past the last: the callers pass
    // each phase's first id and the next one's. A line is due at every client but its sender,
    // hence clients - 1. The poll times are read anew, so they include the phase just ended.
    return loadgen::spreadOf(stats(), from, to, m_opt.clients - 1, readTicks(m_opt.ticks),
        Ns(m_opt.pollInterval * double(Sec)));
}

void BenchRun::addSpread(Json &json, const Spread &s)
{
    // A quantile of no lines is unknown.
    const auto quantiles = [&](const char *what, double median, double p99, double max) {
        // A negative value stands for "not known" and becomes NaN, so that it is not mistaken for
        // a time.
        const auto known = [](double v) { return v < 0 ? std::nan("") : v; };
        json.object(what,
            Json()
                .number("median_us", known(median))
                .number("p99_us", known(p99))
                .number("max_us", known(max)));
    };
    quantiles("spread", s.medianUs, s.p99Us, s.maxUs);
    quantiles("send_last", s.sendMedianUs, s.sendP99Us, s.sendMaxUs);
    // How many lines a quantile stands on: a p99 of fewer than 100 is their maximum.
    json.count("lines_whole", std::uint64_t(s.lines));
    json.count("lines_partial", std::uint64_t(s.linesPartial));
    json.count("lines_none", std::uint64_t(s.linesNone));
    json.count("deliveries", s.deliveries);
    json.count("glued_deliveries", s.gluedDeliveries);
    json.count("send_late_lines", std::uint64_t(s.sendLate));
    // Without lines that could be set against a poll there is nothing to say about ticks, and the
    // keys are left out.
    if (s.tickLines > 0) {
        quantiles("tick_last", s.tickMedianUs, s.tickP99Us, s.tickMaxUs);
        json.count("tick_lines", std::uint64_t(s.tickLines));
        json.count("tick_late_lines", std::uint64_t(s.tickLate));
    }
}

// The polls that started in [fromRt, toRt): how long they took and how far apart they
// started. One longer than the poll interval means the host could not keep up: the run
// is saturated, and its figures per line are not those of a host that keeps its pace.
bool BenchRun::addPolls(Json &json, Ns fromRt, Ns toRt) const
{
    // Without a file of poll times the host is not judged by its polls, and no "polls" object
    // appears.
    if (m_opt.ticks.empty())
        return false;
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
        // A gap counts only if both of its polls started inside the phase, so the pause before the
        // first one is not blamed on it. With an interval of 100 ms, a gap of 140 ms passes and
        // one of 160 ms is late.
        if (i > 0 && ticks.start[i - 1] >= fromRt) {
            const Ns gap = ticks.start[i] - ticks.start[i - 1];
            widest = std::max(widest, gap);
            late += gap > interval + slack ? 1 : 0;
        }
    }
    Json polls;
    polls.count("count", durations.size());
    if (!durations.empty()) {
        polls.number("median_ms", nearestRank(durations, 0.5) / double(Ms))
            .number("max_ms", double(longest) / double(Ms))
            .number("interval_max_ms", double(widest) / double(Ms))
            .count("over", over)
            .count("late", late)
            .flag("saturated", over + late > 0);
    }
    json.object("polls", polls);
    return over + late > 0;
}

// Figure 1: one line per tick, from each client in turn.
void BenchRun::fanout()
{
    // Each line goes to everyone but its sender: 100 lines among 10 clients make 900 deliveries.
    const std::uint64_t expected = std::uint64_t(m_opt.fanoutLines) * (m_opt.clients - 1);
    // The start lies 50 ms ahead, to leave time for the samples and for the workers to take up the
    // phase.
    const Ns t0 = nowNs() + 50 * Ms;
    const Ns deadline = t0 + Ns(m_opt.fanoutLines * m_opt.fanoutInterval * double(Sec))
        + Ns(m_opt.drainTimeout * double(Sec));
    const PhaseSample start = sampleStart(t0);
    setPhase(PhaseFanout, t0);
    // Ends as soon as everything has arrived, so the drain time is used up only when something is
    // missing.
    while (nowNs() < deadline && this->delivered(KindFanout) < expected)
        sleepNs(1 * Ms);
    // The end is read on both clocks before the next setPhase(), whose wait for the workers would
    // otherwise lengthen the phase.
    const Ns t1 = nowNs();
    const Ns rt1 = realtimeNs();
    setPhase(PhaseQuiet, nowNs());
    // Counted again after the phase has closed, so that lines which came in at the last moment are
    // included.
    const std::uint64_t delivered = this->delivered(KindFanout);
    Json figures;
    figures.count("lines", std::uint64_t(m_opt.fanoutLines));
    figures.count("expected", expected);
    figures.count("delivered", delivered);
    addSpread(figures, spreadOf(0, m_opt.fanoutLines));
    addHostLoad(figures, start, t1, rt1);
    m_out.write(Json().object("fanout", figures));
    if (delivered != expected) {
        // The run is marked as failed but goes on, so that the later phases still give their
        // figures.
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
    // Sleeps until 10 ms before the start, so that little idle time gets into the samples and
    // dilutes the host's CPU share.
    sleepNs(t0 - nowNs() - 10 * Ms);
    const PhaseSample start = sampleStart(t0);
    setPhase(PhaseLoad, t0);
    while (nowNs() < deadline && this->delivered(KindLoad) < expected)
        sleepNs(1 * Ms);
    const Ns t1 = nowNs();
    const Ns rt1 = realtimeNs();
    Json hostLoad;
    // Sampled before the phase changes, so that the wait for the workers is not charged to the
    // load. The figures are kept aside and appended after the spread.
    const Ns hostNs = addHostLoad(hostLoad, start, t1, rt1);
    setPhase(PhaseQuiet, nowNs());
    const std::uint64_t delivered = this->delivered(KindLoad);
    Json figures;
    figures.count("lines", lines);
    figures.count("expected", expected);
    figures.count("delivered", delivered);
    figures.number("s", double(t1 - t0) / double(Sec));
    addSpread(figures, spreadOf(m_opt.fanoutLines, m_shared.crowdBase));
    figures.append(hostLoad);
    // The cost of one delivery, not of one line sent: 2 s of CPU time over 100,000 deliveries is
    // 20 us. With no deliveries there is nothing to divide by.
    if (hostNs >= 0 && delivered > 0)
        figures.number("cpu_us_per_line", double(hostNs) / double(Us) / double(delivered));
    m_out.write(Json().object("load", figures));
    if (delivered != expected) {
        m_ok = false;
        std::fprintf(
            stderr, "loadgen: load: %" PRIu64 " of %" PRIu64 " delivered\n", delivered, expected);
    }
}

// Overload: every client says one line within the crowd window (0.1 s: one poll).
void BenchRun::crowd()
{
    const std::uint64_t lines = std::uint64_t(m_opt.clients);
    // Grows with the square of the clients: 200 of them make 200 * 199 = 39,800 deliveries from
    // one line each.
    const std::uint64_t expected = lines * (m_opt.clients - 1);
    const Ns t0 = nowNs() + 50 * Ms;
    // The drain time is counted from the end of the window, so the last client to speak has all of
    // it.
    const Ns deadline = t0 + Ns((m_opt.crowdWindow + m_opt.drainTimeout) * double(Sec));
    sleepNs(t0 - nowNs() - 10 * Ms);
    const PhaseSample start = sampleStart(t0);
    setPhase(PhaseCrowd, t0);
    while (nowNs() < deadline && delivered(KindCrowd) < expected)
        sleepNs(1 * Ms);
    const Ns t1 = nowNs();
    Json hostLoad;
    addHostLoad(hostLoad, start, t1, realtimeNs());
    setPhase(PhaseQuiet, nowNs());
    const std::uint64_t got = delivered(KindCrowd);
    Json figures;
    figures.count("lines", lines);
    figures.count("expected", expected);
    figures.count("delivered", got);
    figures.number("window_s", m_opt.crowdWindow);
    figures.number("s", double(t1 - t0) / double(Sec));
    addSpread(figures, spreadOf(m_shared.crowdBase, m_shared.honestBase));
    figures.append(hostLoad);
    m_out.write(Json().object("crowd", figures));
    if (got != expected) {
        m_ok = false;
        std::fprintf(
            stderr, "loadgen: crowd: %" PRIu64 " of %" PRIu64 " delivered\n", got, expected);
    }
}

// Overload: client 0 sends a line every flood interval while the others send one a
// second. The honest lines must all arrive; the flooder's may wait (the host may take
// only its share), so those still missing when the flood drain ends are reported, not
// failed.
void BenchRun::flood()
{
    const int receivers = m_opt.clients - 1;
    const std::uint64_t honest = std::uint64_t(m_shared.floodSeconds) * std::uint64_t(receivers);
    // With 10 clients and 5 s, the 9 honest ones send 45 lines. Each is due at 9 clients, the
    // flooder among them, which makes 405 deliveries.
    const std::uint64_t honestExpected = honest * std::uint64_t(receivers);
    const std::uint64_t flooderExpected
        = std::uint64_t(m_shared.flooderLines) * std::uint64_t(receivers);
    const Ns t0 = nowNs() + 50 * Ms;
    const Ns end = t0 + Ns(m_opt.flood * double(Sec));
    const Ns honestDeadline = end + Ns(m_opt.drainTimeout * double(Sec));
    const Ns flooderDeadline = end + Ns(m_opt.floodDrain * double(Sec));
    sleepNs(t0 - nowNs() - 10 * Ms);
    const PhaseSample start = sampleStart(t0);
    setPhase(PhaseFlood, t0);
    // Unlike the other phases this one runs its full time, even if everything sent so far has
    // arrived, because the host is to be measured under the whole flood.
    while (nowNs() < end)
        sleepNs(1 * Ms);
    const Ns t1 = nowNs();
    Json hostLoad;
    // Measured before the drain, so that the quieter time after the flood does not lower the
    // host's figures.
    addHostLoad(hostLoad, start, t1, realtimeNs());
    for (;;) {
        const Ns now = nowNs();
        const bool honestDone = delivered(KindHonest) >= honestExpected;
        const bool flooderDone = delivered(KindFlooder) >= flooderExpected;
        // Each kind is finished either by its full count or by its own deadline, and the wait ends
        // when both are. Missing flooder lines can thus hold it open after the honest ones are
        // done, but not past the flooder's deadline.
        if ((honestDone || now >= honestDeadline) && (flooderDone || now >= flooderDeadline))
            break;
        sleepNs(1 * Ms);
    }
    const Ns t2 = nowNs();
    setPhase(PhaseQuiet, nowNs());
    const std::uint64_t gotHonest = delivered(KindHonest);
    Json figures;
    figures.count("clients", std::uint64_t(m_opt.clients));
    figures.number("s", double(t1 - t0) / double(Sec));
    figures.number("drained_s", double(t2 - t1) / double(Sec));
    figures.number("interval_ms", m_opt.floodInterval * 1000);
    Json honestFigures;
    honestFigures.count("lines", honest);
    honestFigures.count("expected", honestExpected);
    honestFigures.count("delivered", gotHonest);
    addSpread(honestFigures, spreadOf(m_shared.honestBase, m_shared.flooderBase));
    figures.object("honest", honestFigures);
    Json flooder;
    flooder.count("lines", std::uint64_t(m_shared.flooderLines));
    flooder.count("expected", flooderExpected);
    flooder.count("delivered", delivered(KindFlooder));
    // The flooder's lines keep their interval apart, so a late thread stretches them.
    Ns firstSent = INT64_MAX, lastSent = 0;
    for (const LineStats *st : stats()) {
        for (int id = m_shared.flooderBase; id < m_shared.totalLines; ++id) {
            // A time of 0 means that this worker did not send the line, so such entries are passed
            // over.
            if (const Ns sent = st->sent[size_t(id)]; sent > 0) {
                firstSent = std::min(firstSent, sent);
                lastSent = std::max(lastSent, sent);
            }
        }
    }
    if (lastSent > 0)
        flooder.number("sending_s", double(lastSent - firstSent) / double(Sec));
    addSpread(flooder, spreadOf(m_shared.flooderBase, m_shared.totalLines));
    figures.object("flooder", flooder);
    figures.append(hostLoad);
    m_out.write(Json().object("flood", figures));
    // Only the honest lines decide whether the run failed.
    if (gotHonest != honestExpected) {
        m_ok = false;
        std::fprintf(stderr, "loadgen: flood: %" PRIu64 " of %" PRIu64 " honest deliveries\n",
            gotHonest, honestExpected);
    }
}

// What the reads at the receivers held, per phase: a read of more than one text is two
// texts that a reader taking one read as one text would take as one.
Json BenchRun::reads(int phase) const
{
    // Adds up one counter, named by a pointer to member, over the workers for the given phase.
    const auto total = [&](auto member) {
        return sum([&](Worker &w) { return (w.reads[phase].*member).load(); });
    };
    Json figures;
    const std::uint64_t reads = total(&Worker::Reads::reads);
    // A phase that did not run yields an empty object, which finish() then leaves out.
    if (reads == 0)
        return figures;
    figures.count("reads", reads);
    figures.count("merged", total(&Worker::Reads::merged));
    figures.count("pieces", total(&Worker::Reads::pieces));
    figures.count("texts", total(&Worker::Reads::texts));
    figures.count("glued", total(&Worker::Reads::glued));
    return figures;
}

// Figure 5, the checks over the whole run, and the workers stopped.
void BenchRun::finish()
{
    const Json joinReads = reads(PhaseJoin);
    const Json fanoutReads = reads(PhaseFanout);
    // Not const like the others: the gaps and lateness are added once the threads have stopped.
    Json loadReads = reads(PhaseLoad);
    const Json crowdReads = reads(PhaseCrowd);
    const Json floodReads = reads(PhaseFlood);
    // A figure /proc did not give is unknown.
    const auto kb = [](long value) { return value < 0 ? std::nan("") : double(value); };
    Json rss;
    if (m_opt.hostPid > 0) {
        // Still NotRead when the join failed, as run() takes these readings only after a good one.
        if (m_rssJoinedKb != NotRead)
            rss.number("joined_kb", kb(m_rssJoinedKb))
                .number("joined_peak_kb", kb(m_rssJoinedPeakKb));
        rss.number("peak_kb", kb(statusKb(m_opt.hostPid, "VmHWM")))
            .number("now_kb", kb(statusKb(m_opt.hostPid, "VmRSS")));
    }
    // The counters are read before the workers are told to stop, so connections closed by the stop
    // itself are not counted as lost.
    const std::uint64_t lost = sum([](Worker &w) { return w.closedCount.load(); });
    const std::uint64_t failed = sum([](Worker &w) { return w.failedConnects.load(); });
    const std::uint64_t dups = sum([](Worker &w) { return w.duplicates.load(); });
    const std::uint64_t self = sum([](Worker &w) { return w.toSenderCount.load(); });
    const std::uint64_t bogus = sum([](Worker &w) { return w.bogusCount.load(); });
    Json checks;
    checks.count("clients_lost", lost);
    checks.count("connects_failed", failed);
    checks.count("duplicates", dups);
    checks.count("to_sender", self);
    checks.count("bogus_tokens", bogus);
    checks.count(
        "nick_requests_answered", sum([](Worker &w) { return w.requestsAnswered.load(); }));
    if (lost || failed || dups || self || bogus)
        m_ok = false;
    // The threads are joined before their gap and lateness lists are read below. Those are plain
    // containers, which must not be read while a worker may still be adding to them.
    setPhase(PhaseStop, nowNs());
    for (auto &t : m_threads)
        t.join();
    // How far apart one receiver's reads came under load: the host's gaps between texts
    // as a reader that reads on arrival sees them.
    std::vector<Ns> gaps;
    for (const auto &w : m_workers)
        gaps.insert(gaps.end(), w->loadReadGaps().begin(), w->loadReadGaps().end());
    if (!gaps.empty()) {
        // Rank 0 is the smallest gap. The low ranks matter here, since it is the short gaps that
        // bring two texts close enough to be read as one.
        loadReads.number("gap_min_us", nearestRank(gaps, 0) / double(Us))
            .number("gap_p001_us", nearestRank(gaps, 0.001) / double(Us))
            .number("gap_p01_us", nearestRank(gaps, 0.01) / double(Us))
            .number("gap_median_us", nearestRank(gaps, 0.5) / double(Us));
    }
    std::vector<Ns> late;
    for (const auto &w : m_workers)
        late.insert(late.end(), w->loadReadLateness().begin(), w->loadReadLateness().end());
    if (!late.empty()) {
        // The upper end is shown, as rare late reads would vanish in a median; rank 1.0 is the
        // maximum.
        loadReads.number("late_p999_us", nearestRank(late, 0.999) / double(Us))
            .number("late_max_us", nearestRank(late, 1.0) / double(Us));
    }
    Json byPhase;
    const std::pair<const char *, const Json *> phases[]
        = { { "join", &joinReads }, { "fanout", &fanoutReads }, { "load", &loadReads },
              { "crowd", &crowdReads }, { "flood", &floodReads } };
    for (const auto &[name, figures] : phases) {
        if (!figures->empty())
            byPhase.object(name, *figures);
    }
    m_out.write(Json().object("reads", byPhase));
    // Empty when no host process was named, and then not written.
    if (!rss.empty())
        m_out.write(Json().object("rss", rss));
    m_out.write(Json().object("checks", checks));
}

} // namespace loadgen
