// Plays N clients against a chat host or an IRC server on 127.0.0.1 and measures what
// the host does for them. Plain POSIX sockets and epoll, written apart from the program
// so that a fault of the program cannot hide in shared code.
//
//   loadgen run --proto chat|irc --port P [--pid HOSTPID] --clients N [options]
//   loadgen startup --runs R -- PROGRAM [ARGS...]
//   loadgen freeport
//
// "run" and "startup" write one JSON object each (bench/README.md says what its members
// mean); "run" exits 1 when a check fails (a client lost, a line not delivered,
// delivered twice or to its sender, a user list never complete).
#include "loadgen/BenchRun.h"
#include "loadgen/FreePort.h"
#include "loadgen/Options.h"
#include "loadgen/Startup.h"

#include <cstdio>
#include <string_view>

int main(int argc, char **argv)
{
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (command == "run")
        return loadgen::BenchRun(loadgen::parseRunOptions(argc - 2, argv + 2)).run();
    if (command == "startup")
        return loadgen::runStartup(argc - 2, argv + 2);
    if (command == "freeport")
        return loadgen::printFreePort();
    std::fprintf(stderr, "usage: loadgen run|startup|freeport ... (see bench/README.md)\n");
    return 2;
}
