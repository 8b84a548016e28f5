#pragma once

namespace net {

// Raises the process's limit of open sockets as far as the system lets it, at start: a
// host holds one for each client (the soft descriptor limit goes up to the hard one). A
// platform without such a limit does nothing. Defined by the backend.
void raiseSocketLimit();

} // namespace net
