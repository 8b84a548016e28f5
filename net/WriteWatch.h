#pragma once

#include "net/Backend.h"

#include <QtGlobal>
#include <memory>
#include <optional>
#include <span>

namespace net {

// What a thread's Poller waits on, from that thread's event loop: the sockets whose bytes
// wait for the kernel to take more, and a word from other threads, behind as few
// notifiers as the platform allows (one on Linux: an epoll set, with an eventfd for the
// word). Defined by the backend.
class WriteWatch
{
public:
    class Owner
    {
    public:
        // What one activation found, in the order the platform told it: the keys of
        // sockets that take bytes again (or failed), and WokenKey for a wake(). The
        // watch may be gone once this returns, and touches nothing of itself after it.
        virtual void ready(std::span<const quint64> keys) = 0;

    protected:
        ~Owner() = default;
    };

    static constexpr quint64 WokenKey = 0;

    // On the thread whose event loop tells `owner`.
    explicit WriteWatch(Owner &owner);
    ~WriteWatch();
    WriteWatch(const WriteWatch &) = delete;
    WriteWatch &operator=(const WriteWatch &) = delete;

    // Set when the watch could not be made: nothing is watched then.
    const std::optional<CallFailure> &failure() const { return m_failure; }

    // Starts or stops watching the socket, named by `key` (never WokenKey), for room to
    // send. Unwatched, it is not looked at: a failed socket with nothing to send would
    // wake the loop for ever.
    void watch(quint64 key, SocketHandle socket, bool on);
    // From any thread: WokenKey comes in a later activation.
    void wake();

private:
    struct Native;
    std::unique_ptr<Native> m_native;
    std::optional<CallFailure> m_failure;
};

} // namespace net
