#pragma once

#include "net/Backend.h"

#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

namespace net {

// What the ReadingThread waits on: sockets, each watched for one wake-up at a time, so
// that a socket held back, or at its end, does not wake the thread again and again.
// Defined by the backend (an epoll set on Linux).
class ReadWatch
{
public:
    ReadWatch();
    ~ReadWatch();
    ReadWatch(const ReadWatch &) = delete;
    ReadWatch &operator=(const ReadWatch &) = delete;

    // Set when the watch could not be made, or its wait failed: nothing is watched then.
    const std::optional<CallFailure> &failure() const { return m_failure; }

    // Watches the socket, named by `key` (never 0), for one wake-up: bytes, its end or a
    // failure; quiet after that until armed again. From any thread.
    void arm(quint64 key, SocketHandle socket);
    // Before the socket is closed: a handle the system gives out again is another socket.
    void forget(SocketHandle socket);
    // Blocks until armed sockets are ready, and puts their keys in `ready` (emptied
    // first). False once stop() was called, or the wait failed (failure() says how).
    bool wait(std::vector<quint64> &ready);
    // From any thread: wait() returns false, now or at its next call.
    void stop();

private:
    struct Native;
    std::unique_ptr<Native> m_native;
    std::optional<CallFailure> m_failure;
};

} // namespace net
