#pragma once

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace net {

// A thread's connections behind one QSocketNotifier: an epoll set of the sockets whose
// bytes wait for the kernel to take more, and the word of the ReadingThread that bytes
// were read. The event loop's poll() then looks at one descriptor however many
// connections there are (a host holds hundreds, and each wake-up would look at all).
class Poller : public std::enable_shared_from_this<Poller>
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

    // The calling thread's poller, made on first use and gone with the last holder.
    static std::shared_ptr<Poller> forThisThread();

    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;
    ~Poller();

    // Registers fd, not watched yet; the key names it from then on.
    quint64 add(int fd, Watched &watched);
    void watchWrites(quint64 key, bool on);
    // Before fd is closed: a number the kernel gives out again is another socket.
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
        int fd;
        Watched *watched;
        bool writes;
    };

public:
    explicit Poller(Token);

private:
    void dispatch();
    void takePosted();

    int m_epoll;
    int m_posted; // an eventfd: post() was called
    QSocketNotifier *m_notifier = nullptr;
    // Keyed rather than by pointer: a socket told of may be closed by one told before it
    // in the same activation.
    std::unordered_map<quint64, Entry> m_entries;
    quint64 m_nextKey = 1; // 0 is m_posted's
    std::mutex m_postMutex;
    std::vector<quint64> m_postedKeys; // guarded by m_postMutex
};

} // namespace net
