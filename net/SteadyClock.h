#pragma once

#include <QtGlobal>
#include <chrono>

namespace net {

// Now on the steady clock that arrival times are stamped on, in nanoseconds.
inline qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace net
