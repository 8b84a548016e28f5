#pragma once

#include "net/SocketHandle.h"

#include <QtGlobal>

namespace net {

struct SendResult
{
    qsizetype sent = 0; // what the kernel took
    int error = 0; // the platform's code of a failed send, 0 if none (a full buffer is none)
};

// Hands bytes to the kernel without blocking until it takes no more. The one send loop,
// for the window's thread and for threads that write on its behalf alike; defined by
// the backend.
SendResult sendSome(SocketHandle socket, const char *data, qsizetype size);

} // namespace net
