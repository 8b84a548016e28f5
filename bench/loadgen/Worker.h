#pragma once

#include "loadgen/Client.h"
#include "loadgen/LineStats.h"
#include "loadgen/ScanEvents.h"
#include "loadgen/Shared.h"
#include "loadgen/TokenSink.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace loadgen {

// A thread's slice of the clients on one epoll: connects them, reads and writes for
// them, and sends their lines when the phase says so.
class Worker : private ScanEvents, private TokenSink
{
public:
    Worker(Shared &shared, int begin, int end);

    void run();
    // Prints what every client without a complete list received (LOADGEN_VERBOSE).
    void dump() const;

    const LineStats &stats() const { return m_stats; }
    std::atomic<int> ack { -1 };
    std::atomic<int> connectedCount { 0 };
    std::atomic<int> completeCount { 0 };
    std::atomic<int> closedCount { 0 };
    std::atomic<int> failedConnects { 0 };
    std::atomic<int> heardCount { 0 };
    std::atomic<int> rejoinPending { 0 };
    std::atomic<int> reconnects { 0 };
    std::atomic<std::uint64_t> bytesIn { 0 };
    std::atomic<std::uint64_t> deliveredBy[KindCount] {}; // by LineKind
    std::atomic<std::uint64_t> duplicates { 0 };
    std::atomic<std::uint64_t> toSenderCount { 0 };
    std::atomic<std::uint64_t> bogusCount { 0 };
    std::atomic<std::uint64_t> sentLines { 0 };
    std::atomic<std::uint64_t> requestsAnswered { 0 };
    // When this slice's last nickname answer went out, and when its last client came to
    // hold the complete list (0: not yet).
    std::atomic<Ns> lastAnswerAt { 0 };
    std::atomic<Ns> lastCompleteAt { 0 };
    std::atomic<int> servedCount { 0 }; // clients that received some list
    // Clients whose last list named someone neither of the bench nor a guest: such a
    // list is never complete.
    std::atomic<int> strangeListCount { 0 };

    // The reads of one phase at the receivers, and what they held (chat protocol only).
    struct Reads
    {
        std::atomic<std::uint64_t> reads { 0 };
        std::atomic<std::uint64_t> merged { 0 }; // held more than one text
        std::atomic<std::uint64_t> pieces { 0 }; // began inside a text
        std::atomic<std::uint64_t> texts { 0 }; // texts begun
        // Texts that arrived in a read together with another text (each text once): a
        // reader that takes a read as one text shows them as one.
        std::atomic<std::uint64_t> glued { 0 };
    };
    Reads reads[PhaseStop + 1];
    // Time from one read to the next at one receiver during the load; read once the
    // workers have stopped.
    const std::vector<Ns> &loadReadGaps() const { return m_loadReadGaps; }
    // How long after the kernel received them this thread read the bytes, under load.
    const std::vector<Ns> &loadReadLateness() const { return m_loadReadLateness; }

private:
    void connectOne(Client &c);
    void dropConnection(Client &c);
    void startRejoin();
    Ns doRejoin(Ns now);
    void onEvent(Client &c, std::uint32_t events);
    void onConnected(Client &c);
    void onBytes(Client &c, const char *data, size_t n, Ns at);
    void sendText(Client &c, const std::string &bytes);
    void flush(Client &c);
    void closeClient(Client &c);
    void sendLine(Client &c, int id);
    Ns doSends(Ns now);
    Ns doFlood(Ns now, Ns t0);
    void setComplete(Client &c, bool complete);
    void watch(Client &c, bool wantWrite);
    void countRead(Client &c);

    // What the scanners find in the bytes of m_current, read at m_at.
    void reply(const std::string &bytes) override;
    void nickAnswered() override;
    void listStarted() override;
    void listNamed(std::string_view name) override;
    void listBroken() override;
    void listLeft(std::string_view name) override;
    void listEnded() override;
    void delivered(std::uint64_t id) override;
    void duplicate() override;
    void toSender() override;
    void bogus() override;

    Shared &m_shared;
    int m_begin, m_end;
    std::vector<Client> m_clients;
    LineStats m_stats;
    int m_epoll = -1;
    int m_phase = -1;
    int m_nextFanout = 0; // next fanout line to consider
    int m_loadSecond = 0; // next load send: second and client within this slice
    int m_loadClient = 0;
    int m_nextCrowd = 0; // next crowd sender within this slice
    int m_floodSecond = 0; // next honest flood send: second and client within this slice
    int m_floodClient = 0;
    int m_nextFlooder = 0; // the flooder's next line
    Ns m_lastFlooderSend = 0;
    std::vector<int> m_rejoinQueue; // slice positions still to (re)connect, in order
    size_t m_rejoinNext = 0;
    std::vector<int> m_rejoinWaiting; // connected again, not heard from yet
    Ns m_nextRejoin = 0;
    bool m_verbose;
    Client *m_current = nullptr;
    Ns m_at = 0;
    Ns m_rxAt = 0; // the kernel's receive time of that read (CLOCK_REALTIME)
    std::vector<Ns> m_loadReadGaps;
    std::vector<Ns> m_loadReadLateness;
    std::vector<std::uint64_t> m_readIds; // lines delivered by the read being scanned
    char m_buf[65536];
};

} // namespace loadgen
