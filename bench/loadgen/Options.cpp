/*
 * Turns the arguments after "run" into an Options, starting from the struct's defaults, so an
 * option not given keeps its default and one given twice keeps its last value, except guests,
 * which add up. Bad input ends the process through die, so a caller gets back only options that
 * passed the checks. The port and client limits are checked after the loop, and the thread count
 * is settled last because it depends on the client count.
 */
#include "loadgen/Options.h"

#include "loadgen/Die.h"
#include "loadgen/Nick.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sched.h>
#include <string_view>
#include <unistd.h>

namespace loadgen {

double argDouble(const char *value)
{
    char *end = nullptr;
    const double d = std::strtod(value, &end);
    // strtod stops at the first character it cannot use, so the whole text must be consumed:
    // "0.5s" leaves end at the 's' and dies.
    if (!end || *end)
        die("bad number");
    return d;
}

namespace {

// Guest names are checked against this limit, not opt.clients, so the check holds even when
// --guest comes before --clients.
constexpr int MaxClients = 20000;

} // namespace

Options parseRunOptions(int argc, char **argv)
{
    Options opt;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Steps i onto the value, so the loop's own increment then passes it and a value is never
        // read as an option.
        const auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                die("missing value");
            return argv[++i];
        };
        if (a == "--proto") {
            const std::string_view p = next();
            opt.proto = p == "irc" ? Proto::Irc : Proto::Chat;
        } else if (a == "--port") {
            opt.port = int(argDouble(next()));
        } else if (a == "--pid") {
            opt.hostPid = int(argDouble(next()));
        } else if (a == "--clients") {
            opt.clients = int(argDouble(next()));
        } else if (a == "--threads") {
            opt.threads = int(argDouble(next()));
        } else if (a == "--join-timeout") {
            opt.joinTimeout = argDouble(next());
        } else if (a == "--settle") {
            opt.settle = argDouble(next());
        } else if (a == "--idle") {
            opt.idle = argDouble(next());
        } else if (a == "--fanout-lines") {
            opt.fanoutLines = int(argDouble(next()));
        } else if (a == "--fanout-interval") {
            opt.fanoutInterval = argDouble(next());
        } else if (a == "--load") {
            opt.load = argDouble(next());
        } else if (a == "--drain-timeout") {
            opt.drainTimeout = argDouble(next());
        } else if (a == "--crowd") {
            opt.crowd = true;
        } else if (a == "--crowd-window") {
            opt.crowdWindow = argDouble(next());
        } else if (a == "--flood") {
            opt.flood = argDouble(next());
        } else if (a == "--flood-interval") {
            opt.floodInterval = argDouble(next());
        } else if (a == "--flood-drain") {
            opt.floodDrain = argDouble(next());
        } else if (a == "--channel") {
            opt.channel = next();
        } else if (a == "--guest") {
            const std::string_view name = next();
            // A name of the bench's own would be taken for a client's; one that starts
            // with a digit would end a list where the scanner looks for a text's start.
            int index = 0;
            if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))
                || parseNick(name, MaxClients, index))
                die("a guest is named by a letter first and not as a client (u0, u1, ...)");
            opt.guests.emplace_back(name);
        } else if (a == "--ticks") {
            opt.ticks = next();
        } else if (a == "--poll-interval") {
            opt.pollInterval = argDouble(next());
        } else if (a == "--quickack") {
            opt.quickAck = true;
        } else if (a == "--spin") {
            opt.spin = true;
        } else {
            die("unknown option");
        }
    }
    // The default port of 0 fails here, which makes --port mandatory, while --clients may be left
    // out.
    if (opt.port <= 0 || opt.port > 65535 || opt.clients < 2 || opt.clients > MaxClients)
        die("need --port and --clients >= 2");
    if (opt.threads <= 0) {
        // A thread a core it may run on (up to 8): a thread serving many receivers reads
        // the last of a turn's texts late, and a reader later than the gap finds two.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        // The affinity mask counts just the cores this process may use; the online count stands in
        // when the call fails.
        const long cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
            ? CPU_COUNT(&allowed)
            : sysconf(_SC_NPROCESSORS_ONLN);
        // 16 cores give 8 threads; a sysconf failure, -1, gives 1.
        opt.threads = int(std::clamp<long>(cores, 1, 8));
    }
    // No more threads than clients: 8 threads for 2 clients become 2.
    opt.threads = std::min(opt.threads, opt.clients);
    return opt;
}

} // namespace loadgen
