#pragma once

#include <QtGlobal>

namespace net {

// A socket as the platform names it: a POSIX descriptor or a Windows SOCKET, held as wide
// as a pointer, the way Qt's socket notifiers take it.
using SocketHandle = qintptr;

// No socket: -1 as a descriptor, and INVALID_SOCKET as a SOCKET held in a qintptr.
inline constexpr SocketHandle NoSocket = -1;

} // namespace net
