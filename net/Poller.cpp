#include "net/Poller.h"

#include "net/RetireNotifier.h"

#include <QSocketNotifier>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace net {

namespace {

thread_local std::weak_ptr<Poller> threadPoller;

// What one activation takes from the kernel; the rest stays ready for the next.
constexpr int EventsPerActivation = 256;

} // namespace

std::shared_ptr<Poller> Poller::forThisThread()
{
    std::shared_ptr<Poller> poller = threadPoller.lock();
    if (!poller) {
        poller = std::make_shared<Poller>(Token {});
        threadPoller = poller;
    }
    return poller;
}

Poller::Poller(Token)
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_posted(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Without them no connection would ever be read.
    Q_ASSERT(m_epoll >= 0 && m_posted >= 0);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_posted, &event);
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { dispatch(); });
}

Poller::~Poller()
{
    // It may be the notifier whose activation is running.
    retireNotifier(m_notifier);
    ::close(m_posted);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

quint64 Poller::add(int fd, Watched &watched)
{
    const quint64 key = m_nextKey++;
    m_entries.emplace(key, Entry { fd, &watched, false });
    return key;
}

void Poller::watchWrites(quint64 key, bool on)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.writes == on)
        return;
    Entry &entry = it->second;
    epoll_event event {};
    event.events = EPOLLOUT;
    event.data.u64 = key;
    // Unwatched, a socket leaves the set: errors and hang-ups are reported whatever one
    // asks, and a failed socket with nothing to send would wake the loop for ever.
    ::epoll_ctl(m_epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, entry.fd, &event);
    entry.writes = on;
}

void Poller::remove(quint64 key)
{
    watchWrites(key, false);
    m_entries.erase(key);
}

void Poller::post(quint64 key)
{
    const std::lock_guard lock(m_postMutex);
    m_postedKeys.push_back(key);
    if (m_postedKeys.size() == 1) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_posted, &one, sizeof one);
    }
}

void Poller::takePosted()
{
    quint64 count;
    [[maybe_unused]] const ssize_t read = ::read(m_posted, &count, sizeof count);
    std::vector<quint64> keys;
    {
        const std::lock_guard lock(m_postMutex);
        keys.swap(m_postedKeys);
    }
    for (const quint64 key : keys) {
        const auto it = m_entries.find(key);
        if (it != m_entries.end())
            it->second.watched->readable();
    }
}

void Poller::dispatch()
{
    // A socket told of may drop the last connection, and with it this poller.
    const std::shared_ptr<Poller> keep = shared_from_this();
    epoll_event ready[EventsPerActivation];
    int count;
    do
        count = ::epoll_wait(m_epoll, ready, EventsPerActivation, 0);
    while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        const quint64 key = ready[i].data.u64;
        if (key == 0) {
            takePosted();
            continue;
        }
        // Looked up: what was told before may have closed it.
        const auto it = m_entries.find(key);
        if (it != m_entries.end() && it->second.writes)
            it->second.watched->writable();
    }
}

} // namespace net
