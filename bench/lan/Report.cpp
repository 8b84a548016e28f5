/*
 * Judges the captured flows of a run and prints the results as key=value lines. print drives
 * everything: the two judging passes come first, because they fill the counts, line times and
 * lists that the later sections read. Each pass parses a flow's bytes into texts, splits its
 * arrivals into bursts by the reader's rule and judges the texts against those bursts. setPhase
 * has to come before print, since what happened before the phase start is left out of the figures.
 * The passes add to members, so a report is good for one print, and it holds references to its
 * inputs, which must outlive it.
 */
#include "lan/Report.h"

#include "lan/BurstSplit.h"
#include "lan/Judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <sys/socket.h>

namespace lan {

namespace {

constexpr double NsPerMs = 1e6;
// Texts this far apart, 1.5 ms, count as sent apart; a smaller gap counts as under the quiet.
constexpr std::int64_t QuietNs = 1'500'000;
// The size of a full segment on this LAN: Ethernet's 1,500 bytes less the IPv4 and TCP
// headers with timestamps, as the kernel reports it once data has flowed.
constexpr std::uint64_t LanSegmentBytes = 1448;

// Nearest rank on a sorted copy: of five values, q 0.5 gives 2.5, rounded up to the third value,
// index 2. A q of 0 gives the smallest, 1 the largest, and an empty list NAN, which callers must
// expect.
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

void printStat(const char *name, const std::vector<double> &values)
{
    // An empty list prints its count alone, which also keeps min_element below from being
    // dereferenced at the end.
    if (values.empty()) {
        std::printf("%s_n=0\n", name);
        return;
    }
    std::printf("%s_n=%zu\n%s_median=%.3f\n%s_p99=%.3f\n%s_max=%.3f\n%s_min=%.3f\n", name,
        values.size(), name, quantile(values, 0.5), name, quantile(values, 0.99), name,
        quantile(values, 1.0), name, *std::min_element(values.begin(), values.end()));
}

// The full segment of a connection as the program's reader takes it (net/Connection).
std::uint64_t segmentBytesOf(const LanClient &c)
{
    tcp_info info {};
    socklen_t size = sizeof info;
    // The receive size is the kernel's estimate from what has arrived, so it is taken only once it
    // agrees with the send size. A closed socket or a disagreement falls back to the LAN's
    // constant.
    if (c.fd.valid() && ::getsockopt(c.fd.get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0
        && info.tcpi_rcv_mss == info.tcpi_snd_mss && info.tcpi_rcv_mss > 0)
        return info.tcpi_rcv_mss;
    return LanSegmentBytes;
}

// The program's reader on this connection (texts/LinkQuality.h, as of its figures at the
// end of the run): the longer quiet is a round trip and four deviations after the longer
// of a round trip and the time-out, within 20 to 250 ms, and a loss inside a text of
// more than one segment holds it as long. The fixed reader keeps 20 ms and looks for no
// loss. For bytes to the host the client's end tells the path's round trip.
void readerRule(ReaderRule &rule, const Scenario &scenario, const LanClient &c,
    const InOrderStream &stream, std::vector<double> &quietsMs)
{
    // Any other reader leaves the rule as the caller made it and adds no quiet, so
    // segment_quiet_ms then prints a count of 0.
    if (scenario.reader != "link")
        return;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (c.fd.valid() && ::getsockopt(c.fd.get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0
        && (info.tcpi_rtt > 0 || info.tcpi_rto > 0)) {
        const std::int64_t rtt = info.tcpi_rtt;
        // The kernel gives these in microseconds and the rule wants nanoseconds. A round trip of
        // 10,000, a deviation of 2,000 and a time-out of 210,000 make 10,000 + 8,000 + 210,000, or
        // 228 ms.
        const std::int64_t wanted = (rtt + 4 * std::int64_t(info.tcpi_rttvar)
                                        + std::max<std::int64_t>(rtt, info.tcpi_rto))
            * 1000;
        // The lower bound is the quiet the rule came with, so this can only lengthen it. That
        // starting value must not exceed 250 ms, or clamp has no valid range.
        rule.segmentQuietNs = std::clamp<std::int64_t>(wanted, rule.segmentQuietNs, 250'000'000);
    }
    quietsMs.push_back(double(rule.segmentQuietNs) / NsPerMs);
    // The rule keeps a pointer into the stream, so the flow must live as long as the rule is used.
    rule.outOfOrderAt = &stream.outOfOrderAt();
}

// Index of the burst that holds the byte at this offset. Ends are exclusive and must ascend: with
// bursts ending at 100 and 250, byte 99 is in burst 0 and byte 100 in burst 1. An offset past the
// last end gives the number of bursts.
std::size_t burstOf(const std::vector<Burst> &bursts, std::uint64_t at)
{
    return std::size_t(std::upper_bound(bursts.begin(), bursts.end(), at,
                           [](std::uint64_t offset, const Burst &b) { return offset < b.end; })
        - bursts.begin());
}

} // namespace

// The tables are sized here by the book's lines and the clients, and later indexed by line and
// client number without a check. Both must therefore be complete before the report is made.
Report::Report(const Scenario &scenario, const LineBook &book,
    const std::vector<LanClient> &clients, const std::map<std::uint64_t, Flow> &toClient,
    const std::map<std::uint64_t, Flow> &toHost, const std::map<std::uint64_t, int> &flowClient,
    const std::vector<Change> &changes)
    : m_s(scenario)
    , m_book(book)
    , m_clients(clients)
    , m_toClient(toClient)
    , m_toHost(toHost)
    , m_flowClient(flowClient)
    , m_changes(changes)
    , m_lineAt(std::size_t(book.size()), std::vector<std::int64_t>(clients.size(), 0))
    , m_lineAtHost(std::size_t(book.size()), 0)
    , m_lineGlued(std::size_t(book.size()), std::vector<bool>(clients.size(), false))
    , m_lists(clients.size())
    , m_verbose(std::getenv("LAN_VERBOSE") != nullptr)
{ }

// Besides the counts, this pass records when each line was whole at each client, whether it was
// glued, the lists each client got, and the gaps between neighbouring texts at both ends of the
// path.
void Report::judgeToClients()
{
    for (const auto &[key, flow] : m_toClient) {
        // Each flow must have its client in the map: at throws for an unknown key.
        const int ci = m_flowClient.at(key);
        const LanClient &client = m_clients[std::size_t(ci)];
        const std::string &stream = flow.received.bytes();
        // The capture must hold exactly what the socket gave, or its times mean nothing.
        if (stream.size() != client.read.size() || stream != client.read)
            ++m_down.mismatched;
        const Parsed parsed = parseTexts(stream, 0, m_book, nullptr, true);
        if (parsed.bad)
            ++m_down.bad;
        ReaderRule rule;
        rule.segmentBytes = segmentBytesOf(client);
        // The rule has to be finished before splitBursts, as the quiet decides where one burst
        // ends and the next begins.
        readerRule(rule, m_s, client, flow.received, m_segmentQuietsMs);
        const std::vector<Arrival> &arrivals = flow.received.arrivals();
        const std::vector<Burst> bursts = splitBursts(arrivals, rule);
        const std::vector<Verdict> verdicts = judge(stream, parsed.texts, arrivals, bursts);
        const std::vector<Arrival> &departures = flow.sent.arrivals();
        // When the byte at this offset left the host's interface, found as the first departure
        // whose exclusive end lies past it. 0 means the capture of the sent side does not reach
        // that far.
        auto leftAt = [&](std::uint64_t at) -> std::int64_t {
            const auto it = std::upper_bound(departures.begin(), departures.end(), at,
                [](std::uint64_t offset, const Arrival &a) { return offset < a.end; });
            return it == departures.end() ? 0 : it->stampNs;
        };
        // Filled gaps are counted by the arrival's own time, whichever text they fall in.
        for (const Arrival &a : arrivals)
            if (a.filledGap && a.stampNs >= m_startNs)
                ++m_down.gapsFilled;
        // These point into parsed.texts and verdicts, which do not change during the loop.
        const WireText *previous = nullptr;
        const Verdict *previousVerdict = nullptr;
        for (std::size_t i = 0; i < parsed.texts.size(); ++i) {
            const WireText &t = parsed.texts[i];
            const Verdict &v = verdicts[i];
            // Lists are kept before the phase check below on purpose: one that came earlier is
            // still what the client holds when the first change happens. A last time of 0 marks a
            // list that was not whole.
            if (t.kind == WireText::List && v.lastNs > 0) {
                std::vector<std::string> names;
                for (std::string_view n :
                    listNames(std::string_view(stream).substr(t.begin, t.end - t.begin)))
                    names.emplace_back(n);
                m_lists[std::size_t(ci)].push_back({ v.lastNs, std::move(names) });
            }
            if (v.firstNs < m_startNs) {
                // Forgetting the earlier text keeps a gap that reaches back before the phase out
                // of the figures.
                previous = nullptr;
                continue;
            }
            ++m_down.texts;
            m_down.whole += v.whole();
            m_down.glued += v.glued;
            // The held counts are subsets: a held text is counted here only if it is also glued,
            // or cut below.
            m_down.gluedHeld += v.glued && v.gluedHeld;
            m_down.cut += v.cut;
            m_down.cutHeld += v.cut && v.cutHeld;
            m_down.tailsNoKind += v.tailNoKind;
            if (t.kind == WireText::Line) {
                ++m_down.lines;
                m_down.partial += t.partial;
                // A partial line leaves its time at 0, so print treats it as not delivered.
                if (!t.partial) {
                    m_lineAt[std::size_t(t.line)][std::size_t(ci)] = v.lastNs;
                    m_lineGlued[std::size_t(t.line)][std::size_t(ci)] = v.glued;
                }
            }
            if (previous) {
                m_readGapsMs.push_back(double(v.firstNs - previousVerdict->lastNs) / NsPerMs);
                const std::int64_t left = leftAt(t.begin);
                // The end is exclusive, so the last byte of the earlier text is at end - 1.
                const std::int64_t leftBefore = leftAt(previous->end - 1);
                // An unknown departure makes the gap NAN. It then stays out of the lists, and the
                // comparison with QuietNs below is false for it.
                const double hostGap = left && leftBefore ? double(left - leftBefore) : NAN;
                if (!std::isnan(hostGap))
                    m_hostGapsMs.push_back(hostGap / NsPerMs);
                // A glued pair: the last byte of one text and the first of the next fell into the
                // same burst.
                if (burstOf(bursts, previous->end - 1) == burstOf(bursts, t.begin)) {
                    ++m_gluedPairs;
                    // Tells gluing on the way from gluing at the source: a pair that left the host
                    // 2 ms apart counts here, one that left 1 ms apart does not.
                    m_gluedHostApart += hostGap >= double(QuietNs);
                    if (!std::isnan(hostGap))
                        m_gluedHostGapsMs.push_back(hostGap / NsPerMs);
                    if (m_verbose && m_gluedPairs <= 20)
                        std::fprintf(stderr,
                            "glued at %s: %llu bytes left %.3f ms, readable %.3f-%.3f; "
                            "%llu bytes left %.3f, readable %.3f-%.3f\n",
                            client.nick.c_str(),
                            static_cast<unsigned long long>(previous->end - previous->begin),
                            double(leftBefore - m_startNs) / NsPerMs,
                            double(previousVerdict->firstNs - m_startNs) / NsPerMs,
                            double(previousVerdict->lastNs - m_startNs) / NsPerMs,
                            static_cast<unsigned long long>(t.end - t.begin),
                            double(left - m_startNs) / NsPerMs,
                            double(v.firstNs - m_startNs) / NsPerMs,
                            double(v.lastNs - m_startNs) / NsPerMs);
                }
            }
            previous = &t;
            previousVerdict = &v;
        }
    }
}

// The same judging for what the clients sent, but it keeps only totals and the time each line was
// whole at the host. print measures host_to_last_ms from that time.
void Report::judgeToHost()
{
    for (const auto &[key, flow] : m_toHost) {
        const int ci = m_flowClient.at(key);
        const LanClient &client = m_clients[std::size_t(ci)];
        const std::string &stream = flow.received.bytes();
        const Parsed parsed = parseTexts(stream, 0, m_book, &client.nick, true);
        if (parsed.bad)
            ++m_up.bad;
        ReaderRule rule;
        rule.segmentBytes = segmentBytesOf(client);
        // The quiet is dropped here, so that segment_quiet_ms has one entry for each flow to a
        // client and not a second for the way back.
        std::vector<double> ignored;
        readerRule(rule, m_s, client, flow.received, ignored);
        const std::vector<Arrival> &arrivals = flow.received.arrivals();
        const std::vector<Burst> bursts = splitBursts(arrivals, rule);
        const std::vector<Verdict> verdicts = judge(stream, parsed.texts, arrivals, bursts);
        for (const Arrival &a : arrivals)
            if (a.filledGap && a.stampNs >= m_startNs)
                ++m_up.gapsFilled;
        for (std::size_t i = 0; i < parsed.texts.size(); ++i) {
            const WireText &t = parsed.texts[i];
            const Verdict &v = verdicts[i];
            if (v.firstNs < m_startNs)
                continue;
            ++m_up.texts;
            m_up.whole += v.whole();
            m_up.glued += v.glued;
            m_up.gluedHeld += v.glued && v.gluedHeld;
            m_up.cut += v.cut;
            m_up.cutHeld += v.cut && v.cutHeld;
            m_up.tailsNoKind += v.tailNoKind;
            if (t.kind == WireText::Line) {
                ++m_up.lines;
                if (!t.partial)
                    m_lineAtHost[std::size_t(t.line)] = v.lastNs;
            }
        }
    }
}

// Arguments go in pairs of prefix and value, in the order of the format, so a new figure needs
// both at the same place. The mismatched count is not among them; print writes it with the
// capture's figures.
void Report::printCounts(const char *prefix, const Counts &c)
{
    std::printf("%s_texts=%llu\n%s_lines=%llu\n%s_whole=%llu\n%s_glued=%llu\n"
                "%s_glued_held=%llu\n%s_cut=%llu\n%s_cut_held=%llu\n%s_tails_no_kind=%llu\n"
                "%s_partial=%llu\n%s_gaps_filled=%llu\n%s_unparsed=%llu\n",
        prefix, static_cast<unsigned long long>(c.texts), prefix,
        static_cast<unsigned long long>(c.lines), prefix, static_cast<unsigned long long>(c.whole),
        prefix, static_cast<unsigned long long>(c.glued), prefix,
        static_cast<unsigned long long>(c.gluedHeld), prefix,
        static_cast<unsigned long long>(c.cut), prefix, static_cast<unsigned long long>(c.cutHeld),
        prefix, static_cast<unsigned long long>(c.tailsNoKind), prefix,
        static_cast<unsigned long long>(c.partial), prefix,
        static_cast<unsigned long long>(c.gapsFilled), prefix,
        static_cast<unsigned long long>(c.bad));
}

// Looks at lines sent back to back. A pair is a line of exactly pairBytes and the line after it in
// the book, and the question is at how many receivers the second was glued. A second line of that
// same size would open a pair of its own.
void Report::printPairs()
{
    int pairs = 0;
    int gluedAny = 0;
    int gluedAll = 0;
    int receivers = 0;
    int gluedAt = 0;
    for (int i = 0; i + 1 < m_book.size(); ++i) {
        const SentLine &first = m_book.line(i);
        if (first.text.size() != m_s.pairBytes || first.sentNs < m_startNs)
            continue;
        const SentLine &second = m_book.line(i + 1);
        ++pairs;
        int here = 0;
        int glued = 0;
        for (std::size_t r = 0; r < m_clients.size(); ++r) {
            // The flapper may be away when the pair is sent, and the two writers are not counted
            // as receivers of it.
            if (m_clients[r].role == LanClient::Flaps || int(r) == first.writer
                || int(r) == second.writer)
                continue;
            ++here;
            // A second line that did not arrive whole has its flag still false and counts as not
            // glued.
            glued += m_lineGlued[std::size_t(i + 1)][r];
        }
        receivers += here;
        gluedAt += glued;
        gluedAny += glued > 0;
        // Without the check on here, a pair with no receivers would count as glued everywhere, 0
        // being equal to 0. With three receivers and two glued, the pair adds to somewhere but not
        // to everywhere.
        gluedAll += here > 0 && glued == here;
    }
    std::printf("pairs=%d\npairs_next_glued_somewhere=%d\npairs_next_glued_everywhere=%d\n"
                "pairs_receivers=%d\npairs_receivers_next_glued=%d\n",
        pairs, gluedAny, gluedAll, receivers, gluedAt);
}

// Takes two measures over the clients that stay: for each change, how long until all of them held
// a current list, and for each client, its longest stretch with a list that was not current. Lists
// are compared by their number of names alone, not by who is named.
void Report::printChurn()
{
    // Who is in every list but the flapper: the host, the clients that stay, the silent.
    int steady = 1 + (m_s.silent ? 1 : 0);
    // With a silent one and eight clients that stay, steady is 1 + 1 + 8 = 10, and a list should
    // have 11 names while the flapper is in.
    for (const LanClient &c : m_clients)
        steady += c.role == LanClient::Stays ? 1 : 0;
    // How many are in the chat once change k is in. Right after a rebuild a list names
    // nobody yet, and the host sends a list only to a client whose last one differs, so
    // a client is current when the list it holds has as many users as the chat has now:
    // the one it got before the flapper came is current again once the flapper is gone.
    auto members = [&](std::size_t k) { return steady + (m_changes[k].joined ? 1 : 0); };
    // The list a client holds at `atNs` (-1: none yet).
    auto heldAt = [&](const std::vector<SeenList> &lists, std::int64_t atNs) {
        // Lists are in the order of arrival, so the scan can stop at the first later one. With
        // lists at 5 and 9, time 7 gives index 0 and time 4 gives -1.
        int held = -1;
        for (std::size_t i = 0; i < lists.size() && lists[i].atNs <= atNs; ++i)
            held = int(i);
        return held;
    };
    // When a client is first current at or after change k: at the change itself, at a
    // later change, or when a list comes, whichever first makes what it holds match.
    auto currentFrom = [&](const std::vector<SeenList> &lists, std::size_t k) -> std::int64_t {
        // Whether a client is current can change only when the chat changes or a list arrives, so
        // testing these moments is enough.
        std::vector<std::int64_t> moments { m_changes[k].atNs };
        for (std::size_t j = k + 1; j < m_changes.size(); ++j)
            moments.push_back(m_changes[j].atNs);
        for (const SeenList &l : lists)
            if (l.atNs >= m_changes[k].atNs)
                moments.push_back(l.atNs);
        std::sort(moments.begin(), moments.end());
        std::size_t change = k;
        for (const std::int64_t at : moments) {
            // A loop, since several changes may have happened by this moment; the latest one
            // decides the number of members.
            while (change + 1 < m_changes.size() && m_changes[change + 1].atNs <= at)
                ++change;
            const int held = heldAt(lists, at);
            if (held >= 0 && int(lists[std::size_t(held)].names.size()) == members(change))
                return at;
        }
        // The client was not current at any moment from change k on, and the caller counts the
        // change as unserved.
        return -1;
    };
    // With no changes at all, the end of the phase stands in as the limit for counting lists.
    const std::int64_t churnEnd = m_changes.empty() ? m_endNs : m_changes.back().atNs;
    std::vector<double> waits;
    int unserved = 0;
    double lastWait = NAN;
    for (std::size_t k = 0; k < m_changes.size(); ++k) {
        std::int64_t servedAt = 0;
        bool all = true;
        for (std::size_t ci = 0; ci < m_clients.size() && all; ++ci) {
            if (m_clients[ci].role != LanClient::Stays)
                continue;
            const std::int64_t first = currentFrom(m_lists[ci], k);
            if (first < 0)
                all = false;
            // The slowest client decides. For a change at 12.0 s, clients current at 12.1 and 12.4
            // s give a wait of 0.4 s.
            servedAt = std::max(servedAt, first);
        }
        if (!all) {
            ++unserved;
            continue;
        }
        waits.push_back(double(servedAt - m_changes[k].atNs) / 1e9);
        // Set only if the very last change was served; otherwise it stays NAN and its line is left
        // out at the end.
        if (k + 1 == m_changes.size())
            lastWait = waits.back();
    }
    // Over the churn, each client's longest time holding a list of the wrong size, and
    // how many lists it got.
    std::vector<double> listsEach;
    std::vector<double> longestEach;
    for (std::size_t ci = 0; ci < m_clients.size(); ++ci) {
        if (m_clients[ci].role != LanClient::Stays)
            continue;
        const std::vector<SeenList> &lists = m_lists[ci];
        int count = 0;
        for (const SeenList &l : lists)
            count += l.atNs >= m_startNs && l.atNs <= churnEnd ? 1 : 0;
        std::vector<std::int64_t> moments;
        for (const Change &c : m_changes)
            moments.push_back(c.atNs);
        for (const SeenList &l : lists)
            if (l.atNs >= m_startNs && l.atNs <= churnEnd)
                moments.push_back(l.atNs);
        std::sort(moments.begin(), moments.end());
        std::int64_t staleSince = -1;
        std::int64_t longest = 0;
        std::size_t change = 0;
        for (const std::int64_t at : moments) {
            // Before the first change there is no membership to compare with. The test for
            // emptiness must come first, as front needs an element.
            if (m_changes.empty() || at < m_changes.front().atNs)
                continue;
            while (change + 1 < m_changes.size() && m_changes[change + 1].atNs <= at)
                ++change;
            const int held = heldAt(lists, at);
            const bool current
                = held >= 0 && int(lists[std::size_t(held)].names.size()) == members(change);
            // A stale stretch starts at the first moment that does not match and runs on through
            // further mismatches: stale at 3 s, still stale at 5 and current at 6 make 3 s.
            if (!current && staleSince < 0)
                staleSince = at;
            if (current && staleSince >= 0) {
                longest = std::max(longest, at - staleSince);
                staleSince = -1;
            }
        }
        // A stretch still open after the last moment is closed at the end of the churn, so waiting
        // beyond the last change is not part of this figure.
        if (staleSince >= 0)
            longest = std::max(longest, churnEnd - staleSince);
        listsEach.push_back(count);
        longestEach.push_back(double(longest) / 1e9);
    }
    std::printf("churn_changes=%zu\nchurn_unserved=%d\n", m_changes.size(), unserved);
    printStat("churn_wait_s", waits);
    std::printf("churn_lists_per_client_median=%.1f\nchurn_longest_stale_s=%.3f\n",
        quantile(listsEach, 0.5), quantile(longestEach, 1.0));
    // Once the churn has stopped: until every client has the list without the flapper.
    if (!std::isnan(lastWait))
        std::printf("churn_after_last_change_s=%.3f\n", lastWait);
}

// Reads the clients' sockets as they are now, so they must still be open when the report is
// printed; a closed one is skipped. The retransmits are the kernel's total for the whole
// connection, not for the phase alone.
void Report::printRoundTrips()
{
    std::vector<double> rtt;
    std::vector<double> rttvar;
    unsigned long long retrans = 0;
    for (const LanClient &c : m_clients) {
        tcp_info info {};
        socklen_t size = sizeof info;
        if (c.role == LanClient::Flaps || !c.fd.valid()
            || ::getsockopt(c.fd.get(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            continue;
        // The kernel's microseconds become milliseconds.
        rtt.push_back(info.tcpi_rtt / 1000.0);
        rttvar.push_back(info.tcpi_rttvar / 1000.0);
        retrans += info.tcpi_total_retrans;
    }
    std::printf("rtt_ms_median=%.3f\nrtt_ms_max=%.3f\nrttvar_ms_median=%.3f\n"
                "client_retransmits=%llu\n",
        quantile(rtt, 0.5), quantile(rtt, 1.0), quantile(rttvar, 0.5), retrans);
}

void Report::print()
{
    judgeToClients();
    judgeToHost();
    std::ifstream linkFile(m_s.lanDir + "/link");
    std::string link;
    // If the file is missing or empty, link stays empty and no link_ lines are printed.
    std::getline(linkFile, link);
    std::printf("scenario=%s\nclients=%d\n", m_s.kind.c_str(), m_s.clients);
    // lan-net's "key=value key=value ...", one a line.
    std::istringstream fields(link);
    for (std::string field; fields >> field;)
        std::printf("link_%s\n", field.c_str());
    std::printf("phase_s=%.3f\ncapture_drops=%u\ncapture_mismatched=%llu\n",
        double(m_endNs - m_startNs) / 1e9, m_drops,
        static_cast<unsigned long long>(m_down.mismatched));
    // Lines and their deliveries.
    std::vector<double> sendLast;
    std::vector<double> hostLast;
    std::vector<double> each;
    std::uint64_t expected = 0;
    std::uint64_t delivered = 0;
    int lines = 0;
    for (int i = 0; i < m_book.size(); ++i) {
        const SentLine &line = m_book.line(i);
        // Lines from before the phase are left out here, as they are in printPairs.
        if (line.sentNs < m_startNs)
            continue;
        ++lines;
        std::int64_t last = 0;
        bool all = true;
        for (std::size_t r = 0; r < m_clients.size(); ++r) {
            if (m_clients[r].role == LanClient::Flaps || int(r) == line.writer)
                continue;
            ++expected;
            const std::int64_t at = m_lineAt[std::size_t(i)][r];
            // 0 means the line was not seen whole at this receiver. The line then gives no time to
            // the last receiver, but its other deliveries still count in send_to_each_ms.
            if (at == 0) {
                all = false;
                continue;
            }
            ++delivered;
            each.push_back(double(at - line.sentNs) / NsPerMs);
            last = std::max(last, at);
        }
        if (!all)
            continue;
        // A line sent at 100 ms, whole at the host at 101 and at two receivers at 103 and 107,
        // gives 7 ms here, 6 ms from the host, and 3 and 7 ms in each.
        sendLast.push_back(double(last - line.sentNs) / NsPerMs);
        // The host's time is missing when its capture did not show the line whole.
        if (m_lineAtHost[std::size_t(i)] > 0)
            hostLast.push_back(double(last - m_lineAtHost[std::size_t(i)]) / NsPerMs);
    }
    std::printf("lines_sent=%d\ndeliveries_expected=%llu\ndeliveries_whole_seen=%llu\n", lines,
        static_cast<unsigned long long>(expected), static_cast<unsigned long long>(delivered));
    printCounts("to_clients", m_down);
    printCounts("to_host", m_up);
    std::printf("to_clients_glued_pairs=%llu\nto_clients_glued_pairs_host_apart=%llu\n",
        static_cast<unsigned long long>(m_gluedPairs),
        static_cast<unsigned long long>(m_gluedHostApart));
    printStat("send_to_last_ms", sendLast);
    printStat("host_to_last_ms", hostLast);
    printStat("send_to_each_ms", each);
    printStat("host_gap_ms", m_hostGapsMs);
    printStat("read_gap_ms", m_readGapsMs);
    printStat("glued_host_gap_ms", m_gluedHostGapsMs);
    std::printf("reader=%s\n", m_s.reader.c_str());
    printStat("segment_quiet_ms", m_segmentQuietsMs);
    std::uint64_t hostUnderQuiet = 0;
    // Strictly below 1.5 ms, which matches the glued pairs, where a gap of exactly 1.5 ms counts
    // as apart.
    for (double g : m_hostGapsMs)
        hostUnderQuiet += g < QuietNs / NsPerMs;
    std::uint64_t readUnderQuiet = 0;
    for (double g : m_readGapsMs)
        readUnderQuiet += g < QuietNs / NsPerMs;
    std::printf("host_gaps_under_quiet=%llu\nread_gaps_under_quiet=%llu\n",
        static_cast<unsigned long long>(hostUnderQuiet),
        static_cast<unsigned long long>(readUnderQuiet));
    // The pair and list figures make sense only for the scenario that produces them, so other runs
    // print no such keys.
    if (m_s.kind == "segment")
        printPairs();
    if (m_s.kind == "churn")
        printChurn();
    printRoundTrips();
    // Into a pipe or file stdout is buffered in blocks, so the figures are pushed out here and do
    // not depend on how the process ends.
    std::fflush(stdout);
}

} // namespace lan
