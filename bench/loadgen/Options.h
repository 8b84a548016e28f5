#pragma once

#include <string>
#include <vector>

namespace loadgen {

enum class Proto { Chat, Irc };

// What "run" was asked to do.
struct Options
{
    Proto proto = Proto::Chat;
    int port = 0;
    int hostPid = 0;
    int clients = 10;
    int threads = 0;
    double joinTimeout = 60;
    double settle = 1.5;
    double idle = 30;
    int fanoutLines = 50;
    double fanoutInterval = 0.5;
    double load = 10;
    double drainTimeout = 30;
    bool crowd = false; // every client says one line within crowdWindow
    double crowdWindow = 0.1;
    double flood = 0; // seconds: client 0 floods while the others send a line a second
    double floodInterval = 0.002;
    double floodDrain = 20; // after the flood, how long the flooder's backlog may take
    std::string channel = "#bench";
    // Users of the chat besides the clients, joined by hand (a window of the program):
    // every complete list names them too, and they take places in the host's table.
    std::vector<std::string> guests;
    std::string ticks; // the bench host's poll log (bench_host --ticks), when it has one
    double pollInterval = 0.5; // the host's, for telling a saturated run
    bool quickAck = false; // diagnosis only: takes the receivers' delayed ACKs out
    // Receivers poll without sleeping where texts come a few ms apart (load, crowd,
    // flood): a virtual machine's idle core can wake a sleeping reader 2 ms late.
    bool spin = false;
};

// The options after "run"; a bad one ends the process.
Options parseRunOptions(int argc, char **argv);
// A number option's value; a bad one ends the process.
double argDouble(const char *value);

} // namespace loadgen
