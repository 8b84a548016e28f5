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
    PhaseCrowd = 5,
    PhaseFlood = 6,
    PhaseStop = 7,
};

// Which of the run's lines a line id is.
enum LineKind : int {
    KindFanout = 0,
    KindLoad = 1,
    KindCrowd = 2, // one line from each client, all within the crowd window
    KindHonest = 3, // the flood phase's lines from everyone but the flooder
    KindFlooder = 4, // the flooder's lines, one every flood interval
    KindCount = 5,
};

// What the main thread and the workers share: the run's shape and the phase it is in.
struct Shared
{
    Options opt;
    // Line ids: fanout lines first, then load, crowd, the flood's honest lines (client 0,
    // the flooder, leaves its slots unused) and the flooder's.
    int totalLines = 0;
    int loadSeconds = 0;
    int crowdBase = 0;
    int honestBase = 0;
    int floodSeconds = 0;
    int flooderBase = 0;
    int flooderLines = 0;
    static constexpr int Flooder = 0;
    std::atomic<bool> start { false };
    std::atomic<int> phase { PhaseJoin };
    std::atomic<Ns> phaseStart { 0 };

    int fanoutId(int line) const { return line; }
    int loadId(int second, int client) const
    {
        return opt.fanoutLines + second * opt.clients + client;
    }
    int crowdId(int client) const { return crowdBase + client; }
    int honestId(int second, int client) const
    {
        return honestBase + second * opt.clients + client;
    }
    int flooderId(int line) const { return flooderBase + line; }
    // Lays out the ids from the options.
    void layOut()
    {
        loadSeconds = std::max(0, int(opt.load + 0.5));
        crowdBase = opt.fanoutLines + loadSeconds * opt.clients;
        honestBase = crowdBase + (opt.crowd ? opt.clients : 0);
        floodSeconds = std::max(0, int(opt.flood + 0.5));
        flooderBase = honestBase + floodSeconds * opt.clients;
        flooderLines = opt.floodInterval > 0 ? int(opt.flood / opt.floodInterval + 0.5) : 0;
        if (floodSeconds == 0)
            flooderLines = 0;
        totalLines = flooderBase + flooderLines;
    }
    LineKind kindOf(int id) const
    {
        if (id < opt.fanoutLines)
            return KindFanout;
        if (id < crowdBase)
            return KindLoad;
        if (id < honestBase)
            return KindCrowd;
        if (id < flooderBase)
            return KindHonest;
        return KindFlooder;
    }
    // The bench's clients that a complete list names: those past the places of the host's
    // user table that the guests leave never appear in the list it sends.
    int expectedNames() const
    {
        const int places = std::max(0, 255 - int(opt.guests.size()));
        return opt.proto == Proto::Chat ? std::min(opt.clients, places) : opt.clients;
    }
};

} // namespace loadgen
