/*
 * Puts a thread to sleep until armed sockets can be read or stop() is called. One epoll set holds
 * the sockets under their callers' keys and an eventfd under StopKey. Each arm() buys one report:
 * once wait() has handed out a key, its socket stays silent until armed again. A failure to set up
 * or to wait stays in m_failure, and wait() returns false from then on.
 */
#include "net/ReadWatch.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace net {

namespace {

// The key of the stop word; sockets' keys are never 0.
constexpr quint64 StopKey = 0;
// Not a limit on sockets: with 100 ready, the rest come with the next wait().
constexpr int EventsPerWait = 64;

} // namespace

struct ReadWatch::Native
{
    int epoll = -1;
    int stop = -1; // an eventfd
};

ReadWatch::ReadWatch()
    : m_native(std::make_unique<Native>())
{
    m_native->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_native->epoll < 0) {
        m_failure = CallFailure { errno, "epoll_create1" };
        return;
    }
    m_native->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_native->stop < 0) {
        m_failure = CallFailure { errno, "eventfd" };
        return;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = StopKey;
    ::epoll_ctl(m_native->epoll, EPOLL_CTL_ADD, m_native->stop, &event);
}

ReadWatch::~ReadWatch()
{
    if (m_native->stop >= 0)
        ::close(m_native->stop);
    if (m_native->epoll >= 0)
        ::close(m_native->epoll);
}

void ReadWatch::arm(quint64 key, SocketHandle socket)
{
    epoll_event event {};
    // Level-triggered, so arming a socket that still has unread bytes reports it again at once.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = key;
    const int fd = int(socket);
    // Re-arming finds the socket in the set; ENOENT means it is new there, or was forgotten, and
    // has to be added.
    if (::epoll_ctl(m_native->epoll, EPOLL_CTL_MOD, fd, &event) < 0 && errno == ENOENT)
        ::epoll_ctl(m_native->epoll, EPOLL_CTL_ADD, fd, &event);
}

void ReadWatch::forget(SocketHandle socket)
{
    ::epoll_ctl(m_native->epoll, EPOLL_CTL_DEL, int(socket), nullptr);
}

bool ReadWatch::wait(std::vector<quint64> &ready)
{
    ready.clear();
    if (m_failure)
        return false;
    epoll_event events[EventsPerWait];
    int count;
    do
        count = ::epoll_wait(m_native->epoll, events, EventsPerWait, -1);
    while (count < 0 && errno == EINTR);
    if (count < 0) {
        m_failure = CallFailure { errno, "epoll_wait" };
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Keys ahead of the stop word in this batch stay in `ready`, though the result is false.
        if (events[i].data.u64 == StopKey)
            return false;
        ready.push_back(events[i].data.u64);
    }
    return true;
}

void ReadWatch::stop()
{
    // Nothing reads the eventfd back, so it stays readable: a stop() made before wait() begins
    // still ends it.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_native->stop, &one, sizeof one);
}

} // namespace net
