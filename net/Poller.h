#pragma once

#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <unordered_map>

class QSocketNotifier;

namespace net {

// A thread's connections watched through one epoll set behind one QSocketNotifier, so
// that the event loop's poll() looks at one descriptor however many connections there
// are (a host holds hundreds, and each wake-up would look at all of them). Level
// triggered, like the notifiers it stands in for.
class Poller : public std::enable_shared_from_this<Poller>
{
public:
    class Watched
    {
    public:
        // Bytes, the peer's end or an error wait to be read.
        virtual void readable() = 0;
        // The kernel takes bytes again, or an error waits.
        virtual void writable() = 0;

    protected:
        ~Watched() = default;
    };

    // The calling thread's poller, made on first use and gone with the last holder.
    static std::shared_ptr<Poller> forThisThread();

    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;
    ~Poller();

    // Registers fd, watched for nothing yet; the key names it from then on.
    quint64 add(int fd, Watched &watched);
    void watch(quint64 key, bool read, bool write);
    // Before fd is closed: a number the kernel gives out again is another socket.
    void remove(quint64 key);

    // What one activation takes from the kernel; the rest stays ready for the next, so a
    // busy socket's neighbours are not held up behind it.
    static constexpr int EventsPerActivation = 256;

private:
    struct Token
    {
    };
    struct Entry
    {
        int fd;
        Watched *watched;
        std::uint32_t events;
    };

public:
    explicit Poller(Token);

private:
    void dispatch();

    int m_epoll;
    QSocketNotifier *m_notifier = nullptr;
    // Keyed rather than by pointer: a socket told of may be closed by one told before it
    // in the same activation.
    std::unordered_map<quint64, Entry> m_entries;
    quint64 m_nextKey = 1;
};

} // namespace net
