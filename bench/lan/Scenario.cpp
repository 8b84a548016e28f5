/*
 * Turns the command line into a Scenario and a Scenario into a timetable of lines. parseScenario()
 * overwrites the fields whose options are given and then checks the result as a whole; planLines()
 * works from that result and neither sends nor waits. Its times and sizes come from Draw with
 * fixed seeds, so equal options give an equal plan. A kind without a branch in planLines(), such
 * as churn, gets an empty plan.
 */
#include "lan/Scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lan {

namespace {

// A fixed sequence per seed, so that every run meets the same timing.
class Draw
{
public:
    explicit Draw(std::uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ULL + 1)
    { }
    double uniform(double low, double high)
    {
        // A linear congruential step modulo 2^64, by unsigned wrap-around. The top 53 bits are
        // used because a double holds them exactly, which keeps the fraction at 0 or more and
        // below 1.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + (high - low) * double(m_state >> 11) / double(1ULL << 53);
    }

private:
    std::uint64_t m_state;
};

} // namespace

bool parseScenario(int argc, char **argv, Scenario &s)
{
    bool bytesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Options come in pairs, so a name in the last place is refused before it is even looked
        // up.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "lan_clients: %s needs a value\n", argv[i]);
            return false;
        }
        const char *v = argv[++i];
        // atof() stops at the first character that is no part of a number: "1-5" gives 1, the
        // lower end of a range, and a word such as "chat" gives 0, which the text options ignore.
        const double d = std::atof(v);
        if (a == "--scenario") {
            s.kind = v;
        } else if (a == "--lan") {
            s.lanDir = v;
        } else if (a == "--port") {
            s.port = std::uint16_t(d);
        } else if (a == "--host-nick") {
            s.hostNick = v;
        } else if (a == "--clients") {
            s.clients = int(d);
        } else if (a == "--seconds") {
            s.seconds = d;
        } else if (a == "--bytes") {
            // MIN-MAX or one figure
            bytesGiven = true;
            const std::string_view range = v;
            const std::size_t dash = range.find('-');
            s.minBytes = std::size_t(std::atol(v));
            // "4096-32768" has its dash at 4, so the upper figure is read from offset 5; "500" has
            // none and sets both ends to 500.
            s.maxBytes = dash == std::string_view::npos ? s.minBytes
                                                        : std::size_t(std::atol(v + dash + 1));
        } else if (a == "--every") {
            const std::string_view range = v;
            const std::size_t dash = range.find('-');
            s.minEvery = d;
            s.maxEvery = dash == std::string_view::npos ? d : std::atof(v + dash + 1);
        } else if (a == "--pairs") {
            s.pairs = int(d);
        } else if (a == "--pair-bytes") {
            s.pairBytes = std::size_t(d);
        } else if (a == "--busy") {
            s.busy = int(d);
        } else if (a == "--flap") {
            // UP+DOWN seconds
            const std::string_view times = v;
            const std::size_t plus = times.find('+');
            s.flapUp = d;
            s.flapDown = plus == std::string_view::npos ? d : std::atof(v + plus + 1);
        } else if (a == "--silent") {
            s.silent = d != 0;
        } else if (a == "--join-timeout") {
            s.joinTimeout = d;
        } else if (a == "--drain") {
            s.drain = d;
        } else if (a == "--reader") {
            s.reader = v;
            if (s.reader != "link" && s.reader != "fixed") {
                std::fprintf(stderr, "lan_clients: --reader is link or fixed\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "lan_clients: unknown option %s\n", argv[i - 1]);
            return false;
        }
    }
    // Decided after the loop, so that --bytes counts whether it stands before or after --scenario.
    if (s.kind == "long" && !bytesGiven) {
        s.minBytes = 4096;
        s.maxBytes = 32768;
    }
    if (s.lanDir.empty() || s.clients < 2) {
        std::fprintf(stderr, "lan_clients: --lan DIR and at least 2 --clients are needed\n");
        return false;
    }
    // Writers 0 to 2 take turns at the pairs and the busy ones are numbered from 3.
    if (s.kind == "segment" && s.clients < s.busy + 3) {
        std::fprintf(stderr, "lan_clients: --busy N needs N + 3 clients\n");
        return false;
    }
    return true;
}

std::vector<PlannedLine> planLines(const Scenario &s)
{
    std::vector<PlannedLine> lines;
    if (s.kind == "chat" || s.kind == "long") {
        for (int w = 0; w < s.clients; ++w) {
            // A generator for each client, seeded by its index, so that one client's plan does not
            // shift when the number of clients changes.
            Draw draw(std::uint64_t(w) + 1);
            for (double at = draw.uniform(0, s.maxEvery); at < s.seconds;
                 at += draw.uniform(s.minEvery, s.maxEvery))
                lines.push_back(
                    { at, w, std::size_t(draw.uniform(double(s.minBytes), double(s.maxBytes))) });
        }
    } else if (s.kind == "load") {
        Draw draw(7);
        for (int second = 0; second < int(s.seconds); ++second)
            for (int w = 0; w < s.clients; ++w)
                lines.push_back({ second + double(w) / s.clients, w,
                    std::size_t(draw.uniform(double(s.minBytes), double(s.maxBytes))) });
    } else if (s.kind == "segment") {
        // Pairs 2 s apart, so that each falls within one or two polls of its own; the
        // first and second writer change from pair to pair.
        for (int p = 0; p < s.pairs; ++p) {
            // Pair 0 is at 1 s with writers 0 and 1, pair 1 at 3 s with 2 and 0, pair 2 at 5 s
            // with 1 and 2; then the turns repeat.
            const double at = 1 + 2.0 * p;
            const int first = (2 * p) % 3;
            const int second = (2 * p + 1) % 3;
            for (int b = 0; b < s.busy; ++b)
                lines.push_back({ at - 0.2 + 0.15 * b / std::max(1, s.busy), 3 + b, 60 });
            lines.push_back({ at, first, s.pairBytes });
            lines.push_back({ at + s.pairAfter, second, 60 });
        }
    }
    // Chat lines were made writer by writer, so they are not yet in time order. The stable sort
    // leaves lines of the same time in the order they were made.
    std::stable_sort(lines.begin(), lines.end(),
        [](const PlannedLine &a, const PlannedLine &b) { return a.at < b.at; });
    return lines;
}

} // namespace lan
