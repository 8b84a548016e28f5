/*
 * Measures how fast a program starts by spawning it again and again, one run at a time, and
 * reading what it prints through a pipe. startOnce() times one run from just before the spawn,
 * reads until the output ends or the deadline passes, reaps the child and then looks for the marks
 * in the text. runStartup() parses the options, collects the figures and writes them as one JSON
 * object; a run without the window mark ends the command with 1 and no JSON.
 */
#include "loadgen/Startup.h"

#include "loadgen/Clock.h"
#include "loadgen/Die.h"
#include "loadgen/Options.h"
#include "loadgen/Output.h"
#include "loadgen/Spread.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace loadgen {

namespace {

// One start of the program: its time to the first frame, its time to its exit when it
// quit on its own (-1 otherwise), and its peak RSS when it said so (-1 otherwise);
// false when it never showed its window.
bool startOnce(char **program, Ns &shownAfter, Ns &exitedAfter, Ns &peakKb)
{
    int fds[2];
    // Close-on-exec leaves the child only the copy made as its descriptor 1; once the parent's
    // write end is closed too, the child's exit can end the read loop.
    if (pipe2(fds, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    const Ns t0 = nowNs();
    if (posix_spawn(&pid, program[0], &actions, nullptr, program, environ) != 0)
        die("startup: cannot start the program");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    const Ns deadline = t0 + 30 * Sec;
    for (;;) {
        const Ns left = deadline - nowNs();
        if (left <= 0)
            break;
        pollfd p { fds[0], POLLIN, 0 };
        // The division rounds down, so 1 ms is added: with 0.4 ms left, poll() waits 1 ms instead
        // of returning at once.
        if (poll(&p, 1, int(left / Ms) + 1) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        output.append(buf, size_t(n));
    }
    ::close(fds[0]);
    // Its output ends as it exits; one still running after that gets a moment to go.
    int status = 0;
    exitedAfter = -1;
    // A hundred sleeps of 50 us catch a quick exit closely, then 1 ms sleeps add up to about 0.9 s
    // before the kill.
    for (int tries = 0; tries < 1000; ++tries) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                exitedAfter = nowNs() - t0;
            break;
        }
        if (tries == 999) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        usleep(tries < 100 ? 50 : 1000);
    }
    const size_t shown = output.find("SHOWN_NS=");
    if (shown == std::string::npos)
        return false;
    // Both marks are 9 characters long. The child's time and t0 must come from the same clock:
    // 5000 less a t0 of 1000 gives 4000 ns.
    shownAfter = Ns(std::strtoll(output.c_str() + shown + 9, nullptr, 10)) - t0;
    const size_t hwm = output.find("VMHWM_KB=");
    peakKb
        = hwm == std::string::npos ? -1 : Ns(std::strtoll(output.c_str() + hwm + 9, nullptr, 10));
    return true;
}

} // namespace

int runStartup(int argc, char **argv)
{
    int runs = 10;
    int i = 0;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = int(argDouble(argv[++i]));
        } else if (a == "--") {
            ++i;
            break;
        } else {
            die("startup: unknown option");
        }
    }
    if (i >= argc)
        die("startup: no program");
    char **program = argv + i;
    // Bounds the whole command: 10 runs get 410 s, and 40 s a run exceeds the 30 s of reading plus
    // the wait for the exit.
    alarm(unsigned(runs * 40 + 10));
    std::vector<Ns> times;
    std::vector<Ns> exits;
    std::vector<Ns> rss;
    for (int r = 0; r < runs; ++r) {
        Ns shownAfter = 0;
        Ns exitedAfter = -1;
        Ns peakKb = -1;
        if (!startOnce(program, shownAfter, exitedAfter, peakKb)) {
            std::fprintf(stderr, "loadgen: startup: no SHOWN_NS from %s\n", program[0]);
            return 1;
        }
        times.push_back(shownAfter);
        if (exitedAfter >= 0)
            exits.push_back(exitedAfter);
        if (peakKb >= 0)
            rss.push_back(peakKb);
    }
    // In the order of the runs, before the quantiles sort them.
    std::vector<double> each;
    for (const Ns t : times)
        each.push_back(double(t) / double(Ms));
    Json figures;
    figures.count("runs", std::uint64_t(runs));
    figures.numbers("first_frame_ms", each.data(), each.size());
    figures.number("first_frame_median_ms", nearestRank(times, 0.5) / double(Ms));
    // front() is the smallest only because nearestRank() has just sorted the times.
    figures.number("first_frame_min_ms", double(times.front()) / double(Ms));
    if (!exits.empty())
        figures.number("exit_median_ms", nearestRank(exits, 0.5) / double(Ms));
    if (!rss.empty())
        figures.number("rss_peak_median_kb", nearestRank(rss, 0.5));
    JsonOutput out;
    out.write(figures);
    out.close();
    return 0;
}

} // namespace loadgen
