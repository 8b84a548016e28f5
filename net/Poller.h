#pragma once

#include "net/WriteWatch.h"

#include <QObject>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace net {

// A thread's connections behind its WriteWatch: the sockets whose bytes wait for the
// kernel to take more, and the word of the ReadingThread that bytes were read.
class Poller final : public std::enable_shared_from_this<Poller>, private WriteWatch::Owner
{
public:
    class Watched
    {
    public:
        // Posted: bytes, the peer's end or a failure were read for it.
        virtual void readable() = 0;
        // The kernel takes bytes again, or the socket failed.
        virtual void writable() = 0;

    protected:
        ~Watched() = default;
    };

    // The calling thread's poller, made on first use and gone with the last holder; one
    // that could not be made is not handed out again.
    static std::shared_ptr<Poller> forThisThread();

    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;
    ~Poller();

    // Set when its watch could not be made: it watches nothing, and only post() works.
    const std::optional<CallFailure> &failure() const { return m_watch.failure(); }

    // Registers the socket, not watched yet; the key names it from then on.
    quint64 add(SocketHandle socket, Watched &watched);
    void watchWrites(quint64 key, bool on);
    // Before the socket is closed: a handle the system gives out again is another socket.
    void remove(quint64 key);
    // From any thread: key's readable() is called on this poller's thread, once however
    // often it was posted before that.
    void post(quint64 key);

private:
    struct Token
    {
    };
    struct Entry
    {
        SocketHandle socket;
        Watched *watched;
        bool writes;
    };

public:
    explicit Poller(Token);

private:
    void ready(std::span<const quint64> keys) override;
    void takePosted();

    WriteWatch m_watch;
    // Where posts go from the event loop when there is no watch to wake.
    QObject m_context;
    // Keyed rather than by pointer: a socket told of may be closed by one told before it
    // in the same activation.
    std::unordered_map<quint64, Entry> m_entries;
    quint64 m_nextKey = WriteWatch::WokenKey + 1;
    std::mutex m_postMutex;
    std::vector<quint64> m_postedKeys; // guarded by m_postMutex
};

} // namespace net
