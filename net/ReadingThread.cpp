/*
 * Waits on one epoll set for sockets that have bytes, reads each into its Inbound, and posts the
 * owner's key to its Poller when there is news. Sockets are known by key; key 0 is the eventfd
 * that ends the loop. A socket goes round from armed to one event, a read and armed again, until
 * it is full, held back, ended or closed; the owner's read() then arms it anew. The map's mutex
 * and an Inbound's mutex are not held together.
 */
#include "net/ReadingThread.h"

#include "net/Poller.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace net {

namespace {

std::mutex sharedMutex;
std::weak_ptr<ReadingThread> sharedThread;

} // namespace

std::shared_ptr<ReadingThread> ReadingThread::shared()
{
    const std::lock_guard lock(sharedMutex);
    std::shared_ptr<ReadingThread> thread = sharedThread.lock();
    if (!thread) {
        thread = std::make_shared<ReadingThread>(Token {});
        sharedThread = thread;
    }
    return thread;
}

ReadingThread::ReadingThread(Token)
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Without them no connection would ever be read.
    Q_ASSERT(m_epoll >= 0 && m_stop >= 0);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_stop, &event);
    m_thread = std::thread([this] { run(); });
}

ReadingThread::~ReadingThread()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
    // Joined before the descriptors close, since run() may still be waiting on them.
    m_thread.join();
    ::close(m_stop);
    ::close(m_epoll);
}

quint64 ReadingThread::add(const std::shared_ptr<Inbound> &inbound)
{
    quint64 key;
    {
        const std::lock_guard lock(m_mutex);
        key = m_nextKey++;
        m_inbound.emplace(key, inbound);
    }
    const std::lock_guard lock(inbound->mutex);
    arm(key, *inbound);
    return key;
}

void ReadingThread::arm(quint64 key, Inbound &inbound)
{
    if (inbound.armed || inbound.fd < 0 || !inbound.wanted || inbound.end || inbound.error
        || inbound.bytes.size() >= MostHeld)
        return;
    // One event and then quiet until armed again: a socket held back, or at its end,
    // does not wake the thread again and again.
    epoll_event event {};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = key;
    // A socket stays in the set after its one event, so re-arming modifies it; ENOENT means it was
    // not added yet.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, inbound.fd, &event) < 0 && errno == ENOENT)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, inbound.fd, &event);
    inbound.armed = true;
}

void ReadingThread::remove(quint64 key, int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    const std::lock_guard lock(m_mutex);
    // An event already fetched for this key now finds no entry, or an fd of -1.
    m_inbound.erase(key);
}

void ReadingThread::run()
{
    epoll_event ready[64];
    for (;;) {
        const int count = ::epoll_wait(m_epoll, ready, 64, -1);
        if (count < 0 && errno != EINTR)
            return;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.u64 == 0)
                return;
            readFor(ready[i].data.u64);
        }
    }
}

void ReadingThread::readFor(quint64 key)
{
    std::shared_ptr<Inbound> inbound;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_inbound.find(key);
        if (it == m_inbound.end())
            return;
        // The copy keeps the Inbound alive if its owner removes it meanwhile.
        inbound = it->second;
    }
    const std::lock_guard lock(inbound->mutex);
    inbound->armed = false;
    if (inbound->fd < 0 || !inbound->wanted)
        return;
    const qsizetype before = inbound->bytes.size();
    const bool ended = inbound->end || inbound->error;
    inbound->readWaiting(MostHeld);
    arm(key, *inbound);
    // Bytes wait untold while the owner takes them at its own time; an end, a failure
    // or a full hold is told at once.
    const qsizetype held = inbound->bytes.size();
    // With tellAbove 4096, 500 bytes held stay untold and 5000 are told. A full hold is told
    // whatever tellAbove says, because arm() refuses it until the owner takes the bytes.
    const bool news = (held > before && (held > inbound->tellAbove || held >= MostHeld))
        || (!ended && (inbound->end || inbound->error));
    if (news && !inbound->told) {
        inbound->told = true;
        // Still under the mutex: close() needs it to set fd to -1, so the owner's Poller is alive
        // here.
        inbound->owner->post(inbound->ownerKey);
    }
}

} // namespace net
