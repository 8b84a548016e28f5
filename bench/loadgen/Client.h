#pragma once

#include "loadgen/Clock.h"
#include "loadgen/ProtocolScanner.h"
#include "loadgen/TokenScanner.h"
#include "loadgen/UserRoster.h"

#include <memory>
#include <string>
#include <vector>

namespace loadgen {

// One simulated client: its connection as the worker drives it, and what it has read.
struct Client
{
    Client(int index_, int clients, const std::vector<std::string> &guests, int lines,
        std::unique_ptr<ProtocolScanner> protocol_)
        : index(index_)
        , tokens(index_, clients, lines)
        , roster(clients, guests)
        , protocol(std::move(protocol_))
    { }

    int index;
    int fd = -1;
    bool connected = false;
    bool closed = false;
    bool heard = false; // some byte arrived: the host took this connection
    Ns connectStart = 0;
    std::string out; // bytes the kernel did not take yet

    TokenScanner tokens;
    UserRoster roster;
    bool listComplete = false;
    bool listStrange = false; // the last list named a user neither a client nor a guest
    std::unique_ptr<ProtocolScanner> protocol;

    int answers = 0;
    bool served = false; // some list arrived
    Ns lastReadAt = 0; // during the load
    bool openTextGlued = false; // the last text begun was read together with another
    std::string history; // what arrived, kept only when LOADGEN_VERBOSE asks
};

} // namespace loadgen
