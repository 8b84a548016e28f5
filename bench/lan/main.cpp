// lan_clients: the clients of a chat on a LAN that bench/lan/lan-net built, each on a
// host of its own; they play a scenario against the host on host 0 and print, as
// key=value lines, how every text fared on the wire.
//
//   lan_clients --lan DIR [--port 7777] [--scenario chat|load|long|segment|churn]
//               [--clients N] [--seconds S] [--bytes MIN-MAX] [--every MIN-MAX]
//               [--pairs N] [--pair-bytes B] [--busy N] [--flap UP+DOWN] [--silent 1]
//               [--host-nick NAME] [--join-timeout S] [--drain S]
//
// Exits 0 after the report, 3 when the clients were never all listed, 2 on a failure
// of its own (no such LAN, a socket or capture that could not be made).

#include "lan/LanClients.h"
#include "lan/Scenario.h"

#include <csignal>
#include <sys/prctl.h>

int main(int argc, char **argv)
{
    // A test that dies takes its clients with it; its LAN goes by itself (lan-net).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    lan::Scenario scenario;
    if (!lan::parseScenario(argc, argv, scenario))
        return 2;
    lan::LanClients clients(scenario);
    return clients.run();
}
