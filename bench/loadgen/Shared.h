#pragma once

#include "loadgen/Clock.h"
#include "loadgen/Options.h"

#include <algorithm>
#include <atomic>

namespace loadgen {

enum Phase : int {
    PhaseJoin = 0,
    PhaseRejoin = 1,
    PhaseQuiet = 2,
    PhaseFanout = 3,
    PhaseLoad = 4,
    PhaseStop = 5,
};

// What the main thread and the workers share: the run's shape and the phase it is in.
struct Shared
{
    Options opt;
    int totalLines = 0; // fanout lines first, then load lines
    int loadSeconds = 0;
    std::atomic<bool> start { false };
    std::atomic<int> phase { PhaseJoin };
    std::atomic<Ns> phaseStart { 0 };

    int fanoutId(int line) const { return line; }
    int loadId(int second, int client) const
    {
        return opt.fanoutLines + second * opt.clients + client;
    }
    bool isFanout(int id) const { return id < opt.fanoutLines; }
    // Clients past the host's user table never appear in the list it sends.
    int expectedNames() const
    {
        return opt.proto == Proto::Chat ? std::min(opt.clients, 255) : opt.clients;
    }
};

} // namespace loadgen
