/*
 * Reads sockets on one background thread: run() blocks in the watch, and readFor() takes the bytes
 * for each key it names, re-arms the socket and posts to the owner's poller when there is
 * something to tell. m_mutex guards the key map and the failure, while an Inbound's own mutex
 * guards its reading state. The two are taken one after the other here, not nested: the shared_ptr
 * is copied out under m_mutex, which is released before the inbound is locked.
 */
#include "net/ReadingThread.h"

#include "net/Poller.h"

#include <vector>

namespace net {

namespace {

std::mutex sharedMutex;
std::weak_ptr<ReadingThread> sharedThread;

} // namespace

std::shared_ptr<ReadingThread> ReadingThread::shared()
{
    const std::lock_guard lock(sharedMutex);
    std::shared_ptr<ReadingThread> thread = sharedThread.lock();
    // One that failed keeps failing what it has; the next socket gets a thread anew.
    if (!thread || thread->hasFailed()) {
        thread = std::make_shared<ReadingThread>(Token {});
        sharedThread = thread;
    }
    return thread;
}

ReadingThread::ReadingThread(Token)
    : m_failure(m_watch.failure())
{
    if (!m_failure)
        m_thread = std::thread([this] { run(); });
}

ReadingThread::~ReadingThread()
{
    // No thread was started if the watch failed at construction. Otherwise stop() has to come
    // before join(), or wait() could block for good.
    if (m_thread.joinable()) {
        m_watch.stop();
        m_thread.join();
    }
}

quint64 ReadingThread::add(const std::shared_ptr<Inbound> &inbound)
{
    quint64 key;
    std::optional<CallFailure> failure;
    {
        // The entry goes in and the failure is read under one lock: failAll() either ran before,
        // and is seen here, or runs later and finds the entry, so no socket is left unfailed.
        const std::lock_guard lock(m_mutex);
        key = m_nextKey++;
        m_inbound.emplace(key, inbound);
        failure = m_failure;
    }
    const std::lock_guard lock(inbound->mutex);
    if (failure)
        inbound->failReading(*failure);
    else
        arm(key, *inbound);
    return key;
}

void ReadingThread::arm(quint64 key, Inbound &inbound)
{
    if (inbound.armed || inbound.socket == NoSocket || !inbound.wanted || inbound.end
        || inbound.error || inbound.bytes.size() >= MostHeld)
        return;
    m_watch.arm(key, inbound.socket);
    inbound.armed = true;
}

void ReadingThread::remove(quint64 key, SocketHandle socket)
{
    m_watch.forget(socket);
    const std::lock_guard lock(m_mutex);
    // A key still in run()'s ready list then finds no entry, and a readFor() that already holds
    // the inbound stops at NoSocket.
    m_inbound.erase(key);
}

bool ReadingThread::hasFailed()
{
    const std::lock_guard lock(m_mutex);
    return m_failure.has_value();
}

void ReadingThread::run()
{
    std::vector<quint64> ready;
    while (m_watch.wait(ready)) {
        for (const quint64 key : ready)
            readFor(key);
    }
    // Stopped, or the wait failed: then every socket would silently stop being read.
    if (const std::optional<CallFailure> failure = m_watch.failure())
        failAll(*failure);
}

void ReadingThread::failAll(const CallFailure &failure)
{
    std::vector<std::shared_ptr<Inbound>> all;
    {
        const std::lock_guard lock(m_mutex);
        m_failure = failure;
        for (const auto &[key, inbound] : m_inbound)
            all.push_back(inbound);
    }
    for (const std::shared_ptr<Inbound> &inbound : all) {
        const std::lock_guard lock(inbound->mutex);
        inbound->failReading(failure);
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
        inbound = it->second;
    }
    const std::lock_guard lock(inbound->mutex);
    // The wake-up is used up; left set, this would make arm() return early and the socket would
    // not be watched again.
    inbound->armed = false;
    if (inbound->socket == NoSocket || !inbound->wanted)
        return;
    const qsizetype before = inbound->bytes.size();
    const bool ended = inbound->end || inbound->error;
    inbound->readWaiting(MostHeld);
    arm(key, *inbound);
    // Bytes wait untold while the owner takes them at its own time; an end, a failure
    // or a full hold is told at once.
    const qsizetype held = inbound->bytes.size();
    // With tellAbove at 100, growing from 40 to 90 bytes is no news, but growing to 120 is. An end
    // or error counts only in the call that first finds it.
    const bool news = (held > before && (held > inbound->tellAbove || held >= MostHeld))
        || (!ended && (inbound->end || inbound->error));
    if (news && !inbound->told) {
        inbound->told = true;
        inbound->owner->post(inbound->ownerKey);
    }
}

} // namespace net
