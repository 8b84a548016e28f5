#pragma once

// The clients of a chat on the LAN (lan-net), all in this one process, each in the
// namespace of a host of its own: they join, answer every nickname request, send the
// scenario's lines, and meanwhile every host's interface is captured. Afterwards each
// text on the wire is judged as the program's reader would take it (Report).

#include "lan/InOrderStream.h"
#include "lan/Netns.h"
#include "lan/PacketCapture.h"
#include "lan/Scenario.h"
#include "lan/WireTexts.h"
#include "peer/Fd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lan {

struct LanClient
{
    enum Role { Stays, Silent, Flaps } role = Stays;
    int writer = 0; // the index in lines and nicknames; the flapper's is -1
    std::string nick;
    std::unique_ptr<Netns> netns;
    std::uint32_t address = 0; // network order
    peer::Fd fd;
    std::uint16_t localPort = 0;
    bool connecting = false;
    std::string out; // not yet taken by the kernel
    std::string read; // everything the socket gave, in order
    std::uint64_t parsed = 0;
    std::vector<std::string> list; // the names of the last complete list
    std::vector<std::uint8_t> got; // per line of the book: how often it came
    int connections = 0;
};

// One direction of one client's connection, as captured.
struct Flow
{
    InOrderStream received; // at the receiving host's interface
    InOrderStream sent; // at the host's interface, going out (host to client only)
};

// When the flapper came or went.
struct Change
{
    std::int64_t atNs = 0;
    bool joined = false;
    int connection = 0; // the flapper's connection count; its nickname ends in it
};

class LanClients
{
public:
    explicit LanClients(Scenario scenario);
    // Runs the scenario and prints its figures; the exit status (0, or 3 when the clients
    // were never all listed, 2 when the LAN or a socket failed).
    int run();

private:
    bool setUp();
    bool connectClient(LanClient &c);
    void pump(std::int64_t untilNs);
    void readCapture(std::size_t index);
    void onReadable(LanClient &c);
    void parseLive(LanClient &c);
    void send(LanClient &c, const std::string &bytes);
    bool everyoneListed() const;
    bool everyLineDelivered() const;
    void flap(std::int64_t nowNs);
    void report();

    Scenario m_s;
    LineBook m_book;
    std::vector<LanClient> m_clients; // those that stay, then the silent one, then the flapper
    std::unique_ptr<Netns> m_hostNetns;
    std::uint32_t m_hostAddress = 0;
    std::vector<std::unique_ptr<PacketCapture>> m_captures; // [0]: the host's
    std::map<std::uint64_t, Flow> m_toClient; // by the client's address and port
    std::map<std::uint64_t, Flow> m_toHost;
    std::map<std::uint64_t, int> m_flowClient; // the client each flow's key belongs to
    int m_epoll = -1;
    std::int64_t m_phaseStartNs = 0;
    std::int64_t m_phaseEndNs = 0;
    std::vector<Change> m_changes;
    int m_sentLines = 0;
};

} // namespace lan
