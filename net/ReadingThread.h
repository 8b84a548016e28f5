#pragma once

#include "net/Inbound.h"
#include "net/ReadWatch.h"

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace net {

// One thread that reads every socket as soon as bytes come, whatever the threads that
// own them are doing: texts are told apart by the time between them, so bytes must be
// taken, and stamped, while a window paints or a host relays a poll. Owners take what
// it read on their own thread, told through their Poller. A thread that cannot watch
// (its watch could not be made, or its wait failed) fails every socket it has, and
// every one added later, as a read would fail.
class ReadingThread
{
public:
    // The process's thread, started on first use and stopped with the last holder; a
    // thread that failed is not handed out again.
    static std::shared_ptr<ReadingThread> shared();

    ReadingThread(const ReadingThread &) = delete;
    ReadingThread &operator=(const ReadingThread &) = delete;
    ~ReadingThread();

    // Starts reading inbound's socket (its socket, owner and key set).
    quint64 add(const std::shared_ptr<Inbound> &inbound);
    // Watches again a socket whose reading stopped; with inbound's mutex held.
    void arm(quint64 key, Inbound &inbound);
    // Before the socket is closed; inbound's socket is NoSocket by then.
    void remove(quint64 key, SocketHandle socket);

    // What the thread holds for a socket before its owner takes it; past this, the
    // kernel holds the rest (and TCP holds the peer back).
    static constexpr qsizetype MostHeld = 1024 * 1024;

private:
    struct Token
    {
    };

public:
    explicit ReadingThread(Token);

private:
    void run();
    void readFor(quint64 key);
    bool hasFailed();
    void failAll(const CallFailure &failure);

    ReadWatch m_watch;
    std::mutex m_mutex; // guards m_inbound, m_nextKey and m_failure
    std::unordered_map<quint64, std::shared_ptr<Inbound>> m_inbound;
    quint64 m_nextKey = 1;
    std::optional<CallFailure> m_failure;
    std::thread m_thread;
};

} // namespace net
