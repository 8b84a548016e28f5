#include "net/Poller.h"

#include "net/RetireNotifier.h"

#include <QSocketNotifier>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace net {

namespace {

// What a read and a write notifier are woken by.
constexpr std::uint32_t ReadReady = EPOLLIN | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t WriteReady = EPOLLOUT | EPOLLERR;

thread_local std::weak_ptr<Poller> threadPoller;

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
{
    // Without it no connection would ever be read.
    Q_ASSERT(m_epoll >= 0);
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { dispatch(); });
}

Poller::~Poller()
{
    // It may be the notifier whose activation is running.
    retireNotifier(m_notifier);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

quint64 Poller::add(int fd, Watched &watched)
{
    const quint64 key = m_nextKey++;
    m_entries.emplace(key, Entry { fd, &watched, 0 });
    return key;
}

void Poller::watch(quint64 key, bool read, bool write)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry &entry = it->second;
    const std::uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    if (events == entry.events)
        return;
    epoll_event event {};
    event.events = events;
    event.data.u64 = key;
    // Watched for nothing, a socket leaves the set: errors and hang-ups are reported
    // whatever one asks, and a held-back socket that the peer reset would wake the loop
    // for ever.
    if (events == 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, entry.fd, nullptr);
    else
        ::epoll_ctl(m_epoll, entry.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, entry.fd, &event);
    entry.events = events;
}

void Poller::remove(quint64 key)
{
    watch(key, false, false);
    m_entries.erase(key);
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
        const std::uint32_t events = ready[i].events;
        // Looked up again before each: what was told before may have closed it.
        auto it = m_entries.find(key);
        if (it != m_entries.end() && (events & ReadReady) && (it->second.events & EPOLLIN))
            it->second.watched->readable();
        it = m_entries.find(key);
        if (it != m_entries.end() && (events & WriteReady) && (it->second.events & EPOLLOUT))
            it->second.watched->writable();
    }
}

} // namespace net
