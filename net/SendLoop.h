#pragma once

#include <QtGlobal>

namespace net {

struct SendResult
{
    qsizetype sent = 0; // what the kernel took
    int error = 0; // errno of a failed send, 0 if none (a full buffer is none)
};

// Hands bytes to the kernel without blocking until it takes no more. The one send loop,
// for the window's thread and for threads that write on its behalf alike.
SendResult sendSome(int fd, const char *data, qsizetype size);

} // namespace net
