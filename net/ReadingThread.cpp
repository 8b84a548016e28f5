#include "net/ReadingThread.h"

#include "net/Poller.h"
#include "net/SteadyClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

std::mutex sharedMutex;
std::weak_ptr<ReadingThread> sharedThread;

// Errors by which the peer or the network broke the connection off: the peer's end,
// not a failed call.
bool isBreak(int errnoCode)
{
    return errnoCode == ECONNRESET || errnoCode == ECONNABORTED || errnoCode == ETIMEDOUT
        || errnoCode == EPIPE || errnoCode == EHOSTUNREACH || errnoCode == ENETUNREACH;
}

qint64 realtimeNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// When the kernel received the last of what one read took (SO_TIMESTAMPNS), on the
// steady clock; when it gave no time, now. Never later than now, never before `least`.
qint64 receivedAtNs(msghdr &message, qint64 least)
{
    const qint64 now = steadyNs();
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec received {};
        std::memcpy(&received, CMSG_DATA(c), sizeof received);
        const qint64 age
            = realtimeNs() - (qint64(received.tv_sec) * 1'000'000'000 + received.tv_nsec);
        return std::clamp(now - age, std::min(least, now), now);
    }
    return now;
}

} // namespace

void Inbound::readWaiting(qsizetype most)
{
    char buffer[64 * 1024];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    while (fd >= 0 && bytes.size() < most && !end && error == 0) {
        iovec data { buffer, sizeof buffer };
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(buffer, n);
            // The time it came, not the time it was read: a reader late for one text
            // and on time for the next would bring them closer than they came.
            const qint64 least = pieces.empty() ? 0 : pieces.back().stampNs;
            pieces.push_back({ bytes.size(), receivedAtNs(message, least) });
        } else if (n == 0) {
            end = 0;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (isBreak(errno)) {
            end = errno;
        } else {
            error = errno;
        }
    }
}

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
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, inbound.fd, &event) < 0 && errno == ENOENT)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, inbound.fd, &event);
    inbound.armed = true;
}

void ReadingThread::remove(quint64 key, int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    const std::lock_guard lock(m_mutex);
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
    const bool news = inbound->bytes.size() > before || (!ended && (inbound->end || inbound->error));
    if (news && !inbound->told) {
        inbound->told = true;
        inbound->owner->post(inbound->ownerKey);
    }
}

} // namespace net
