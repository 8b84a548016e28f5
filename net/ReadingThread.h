#pragma once

#include "net/Inbound.h"

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace net {

// One thread that reads every socket as soon as bytes come, whatever the threads that
// own them are doing: texts are told apart by the time between them, so bytes must be
// taken, and stamped, while a window paints or a host relays a poll. Owners take what
// it read on their own thread, told through their Poller.
class ReadingThread
{
public:
    // The process's thread, started on first use and stopped with the last holder.
    static std::shared_ptr<ReadingThread> shared();

    ReadingThread(const ReadingThread &) = delete;
    ReadingThread &operator=(const ReadingThread &) = delete;
    ~ReadingThread();

    // Starts reading inbound's socket (its fd, owner and key set).
    quint64 add(const std::shared_ptr<Inbound> &inbound);
    // Watches again a socket whose reading stopped; with inbound's mutex held.
    void arm(quint64 key, Inbound &inbound);
    // Before the socket is closed; inbound's fd is -1 by then.
    void remove(quint64 key, int fd);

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

    int m_epoll;
    int m_stop; // an eventfd
    std::mutex m_mutex; // guards m_inbound and m_nextKey
    std::unordered_map<quint64, std::shared_ptr<Inbound>> m_inbound;
    quint64 m_nextKey = 1;
    std::thread m_thread;
};

} // namespace net
