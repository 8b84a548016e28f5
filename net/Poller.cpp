#include "net/Poller.h"

namespace net {

namespace {

thread_local std::weak_ptr<Poller> threadPoller;

} // namespace

std::shared_ptr<Poller> Poller::forThisThread()
{
    std::shared_ptr<Poller> poller = threadPoller.lock();
    // One that failed fails the connections it has; the next one gets a poller anew.
    if (!poller || poller->failure()) {
        poller = std::make_shared<Poller>(Token {});
        threadPoller = poller;
    }
    return poller;
}

Poller::Poller(Token)
    : m_watch(*this)
{ }

Poller::~Poller() = default;

quint64 Poller::add(SocketHandle socket, Watched &watched)
{
    const quint64 key = m_nextKey++;
    m_entries.emplace(key, Entry { socket, &watched, false });
    return key;
}

void Poller::watchWrites(quint64 key, bool on)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.writes == on)
        return;
    m_watch.watch(key, it->second.socket, on);
    it->second.writes = on;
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
    if (m_postedKeys.size() > 1)
        return;
    if (!failure()) {
        m_watch.wake();
        return;
    }
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            // What it tells may drop the last connection, and with it this poller.
            const std::shared_ptr<Poller> keep = shared_from_this();
            takePosted();
        },
        Qt::QueuedConnection);
}

void Poller::takePosted()
{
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

void Poller::ready(std::span<const quint64> keys)
{
    // A socket told of may drop the last connection, and with it this poller.
    const std::shared_ptr<Poller> keep = shared_from_this();
    for (const quint64 key : keys) {
        if (key == WriteWatch::WokenKey) {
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
