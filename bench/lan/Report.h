#pragma once

// The figures of one run on the LAN, from what the captures saw: each direction's texts
// judged as the program's reader takes them (whole, glued, cut), the lines' times from
// the send to the last receiver, the gaps the host left and those the receivers saw,
// and for the scenarios that have them the pairs' and the lists' figures. Printed as
// key=value lines.

#include "lan/LanClients.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lan {

class Report
{
public:
    Report(const Scenario &scenario, const LineBook &book, const std::vector<LanClient> &clients,
        const std::map<std::uint64_t, Flow> &toClient, const std::map<std::uint64_t, Flow> &toHost,
        const std::map<std::uint64_t, int> &flowClient, const std::vector<Change> &changes);

    void setPhase(std::int64_t startNs, std::int64_t endNs)
    {
        m_startNs = startNs;
        m_endNs = endNs;
    }
    void setCaptureDrops(unsigned drops) { m_drops = drops; }
    void print();

private:
    struct Counts
    {
        std::uint64_t texts = 0;
        std::uint64_t lines = 0;
        std::uint64_t whole = 0;
        std::uint64_t glued = 0;
        std::uint64_t gluedHeld = 0;
        std::uint64_t cut = 0;
        std::uint64_t cutHeld = 0;
        std::uint64_t tailsNoKind = 0;
        std::uint64_t partial = 0;
        std::uint64_t gapsFilled = 0;
        std::uint64_t bad = 0;
        std::uint64_t mismatched = 0; // streams whose capture differs from what was read
    };
    void judgeToClients();
    void judgeToHost();
    void printCounts(const char *prefix, const Counts &counts);
    void printPairs();
    void printChurn();
    void printRoundTrips();

    const Scenario &m_s;
    const LineBook &m_book;
    const std::vector<LanClient> &m_clients;
    const std::map<std::uint64_t, Flow> &m_toClient;
    const std::map<std::uint64_t, Flow> &m_toHost;
    const std::map<std::uint64_t, int> &m_flowClient;
    const std::vector<Change> &m_changes;
    std::int64_t m_startNs = 0;
    std::int64_t m_endNs = 0;
    unsigned m_drops = 0;

    Counts m_down; // host to clients
    Counts m_up; // clients to host
    // Per line: the time its last byte became readable at each receiver, 0 if never.
    std::vector<std::vector<std::int64_t>> m_lineAt;
    std::vector<std::int64_t> m_lineAtHost;
    std::vector<std::vector<bool>> m_lineGlued; // per line, per client
    // From a text's last byte leaving the host's interface to the next one's first.
    std::vector<double> m_hostGapsMs;
    std::vector<double> m_readGapsMs; // from a text's last byte to the next one's first
    std::uint64_t m_gluedHostApart = 0; // glued pairs the host had sent far enough apart
    std::uint64_t m_gluedPairs = 0;
    std::vector<double> m_gluedHostGapsMs; // how far apart the host sent the glued pairs
    std::vector<double> m_segmentQuietsMs; // the reader's longer quiet, per client
    // Per client: its lists, when each was whole at the client, and the names.
    struct SeenList
    {
        std::int64_t atNs;
        std::vector<std::string> names;
    };
    std::vector<std::vector<SeenList>> m_lists;
    bool m_verbose = false; // LAN_VERBOSE: the first glued pairs on stderr
};

} // namespace lan
