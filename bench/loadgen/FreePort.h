#pragma once

namespace loadgen {

// The "freeport" command: prints a loopback port that is free now, for the IRC server.
int printFreePort();

} // namespace loadgen
