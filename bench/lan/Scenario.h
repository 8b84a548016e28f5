#pragma once

// What the clients do on the LAN, and when: the runner's options and the schedule of
// lines and of the coming and going they make from them.

#include <cstdint>
#include <string>
#include <vector>

namespace lan {

struct Scenario
{
    // chat: each client a line every 1-5 s; load: each a line a second, spread evenly
    // over the second; long: as chat, lines of 4-32 KB; segment: a line of exactly
    // pairBytes, another client's line 50 ms later, `pairs` times; churn: one client
    // that comes and goes, the others answering at once.
    std::string kind = "chat";
    std::string lanDir;
    std::uint16_t port = 7777;
    std::string hostNick;
    int clients = 10; // those that stay
    double seconds = 30;
    std::size_t minBytes = 40; // long: 4096 unless given
    std::size_t maxBytes = 120; // long: 32768 unless given
    double minEvery = 1;
    double maxEvery = 5;
    int pairs = 15;
    std::size_t pairBytes = 1448;
    double pairAfter = 0.05;
    int busy = 0; // lines of other clients in the poll before a pair's first line
    double flapUp = 0.5;
    double flapDown = 0.5;
    bool silent = false; // one more client that never answers
    double joinTimeout = 30;
    double drain = 10;
    // How the texts are split: "link", as the program's reader does (texts/LinkQuality.h:
    // the longer quiet from the receiving socket's round trip and time-out, and a loss
    // inside a text of several segments), or "fixed", as builds before it did (1.5 ms,
    // 20 ms after a full segment), to judge an older host (bench/lan/run --host-bin).
    std::string reader = "link";
};

// Parses the command line's options into a scenario; false with a message on stderr.
bool parseScenario(int argc, char **argv, Scenario &scenario);

struct PlannedLine
{
    double at = 0; // seconds from the start of the phase
    int writer = 0;
    std::size_t bytes = 0;
};

// Every line of the phase, in the order they go.
std::vector<PlannedLine> planLines(const Scenario &scenario);

} // namespace lan
