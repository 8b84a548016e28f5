#include "net/WriteWatch.h"

#include "net/RetireNotifier.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace net {

namespace {

// What one activation takes from the kernel; the rest stays ready for the next.
constexpr int EventsPerActivation = 256;

} // namespace

// The event loop's poll() looks at the one epoll descriptor however many sockets there
// are (a host holds hundreds, and each wake-up would look at all).
struct WriteWatch::Native
{
    int epoll = -1;
    int woken = -1; // an eventfd: wake() was called
    QSocketNotifier *notifier = nullptr;
};

WriteWatch::WriteWatch(Owner &owner)
    : m_native(std::make_unique<Native>())
{
    Native &native = *m_native;
    native.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (native.epoll < 0) {
        m_failure = CallFailure { errno, "epoll_create1" };
        return;
    }
    native.woken = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (native.woken < 0) {
        m_failure = CallFailure { errno, "eventfd" };
        return;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = WokenKey;
    ::epoll_ctl(native.epoll, EPOLL_CTL_ADD, native.woken, &event);
    native.notifier = new QSocketNotifier(native.epoll, QSocketNotifier::Read);
    QObject::connect(
        native.notifier, &QSocketNotifier::activated, native.notifier, [&native, &owner] {
            epoll_event events[EventsPerActivation];
            int count;
            do
                count = ::epoll_wait(native.epoll, events, EventsPerActivation, 0);
            while (count < 0 && errno == EINTR);
            quint64 keys[EventsPerActivation];
            for (int i = 0; i < count; ++i) {
                keys[i] = events[i].data.u64;
                if (keys[i] == WokenKey) {
                    quint64 times;
                    [[maybe_unused]] const ssize_t read
                        = ::read(native.woken, &times, sizeof times);
                }
            }
            // Last: the owner may drop this watch.
            owner.ready(std::span<const quint64>(keys, size_t(std::max(count, 0))));
        });
}

WriteWatch::~WriteWatch()
{
    // It may be the notifier whose activation is running.
    retireNotifier(m_native->notifier);
    if (m_native->woken >= 0)
        ::close(m_native->woken);
    if (m_native->epoll >= 0)
        ::close(m_native->epoll);
}

void WriteWatch::watch(quint64 key, SocketHandle socket, bool on)
{
    if (m_failure)
        return;
    epoll_event event {};
    event.events = EPOLLOUT;
    event.data.u64 = key;
    ::epoll_ctl(m_native->epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, int(socket), &event);
}

void WriteWatch::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_native->woken, &one, sizeof one);
}

} // namespace net
