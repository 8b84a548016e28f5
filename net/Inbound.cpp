#include "net/Inbound.h"

#include "net/SteadyClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

namespace net {

namespace {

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

} // namespace net
