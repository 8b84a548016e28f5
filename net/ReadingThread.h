#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace net {

class Poller;

// What one socket's reading thread found and its owner has not yet taken: bytes with
// the time each read took them, and how the stream ended.
struct Inbound
{
    struct Piece
    {
        qsizetype end; // where in bytes this read's bytes end
        qint64 stampNs;
    };

    std::mutex mutex;
    // The rest is guarded by the mutex.
    int fd = -1; // -1 once the owner closed it: nothing more is read
    Poller *owner = nullptr; // told of what came; lives while fd >= 0
    quint64 ownerKey = 0;
    bool wanted = true; // the owner reads
    bool armed = false; // watched for bytes
    bool told = false; // the owner was told and has not taken yet
    QByteArray bytes;
    std::vector<Piece> pieces;
    std::optional<int> end; // 0 in order, else the errno that broke it off
    int error = 0; // a failed recv's errno

    // Reads what waits until bytes holds `most`, the kernel has no more, or the stream
    // ended or failed; with the mutex held.
    void readWaiting(qsizetype most);
};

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
