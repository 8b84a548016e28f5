#pragma once

#include "net/SocketHandle.h"

#include <winsock2.h>

namespace net::winsock {

// Winsock is started once for the process, before its first socket call, and never
// cleaned up: sockets may live until the process ends. Its own failure shows in the
// call that follows (WSANOTINITIALISED).
void start();

inline SOCKET native(SocketHandle socket)
{
    return SOCKET(socket);
}

// A new IPv4 stream socket, not inherited by programs started later, non-blocking;
// INVALID_SOCKET with WSAGetLastError() set when it could not be made.
SOCKET openStream();
bool setNonBlocking(SOCKET socket);

} // namespace net::winsock
