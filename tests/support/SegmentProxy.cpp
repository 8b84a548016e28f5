#include "support/SegmentProxy.h"

#include "peer/Loopback.h"

#include <chrono>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr auto Lifetime = std::chrono::seconds(60);
// How often the thread looks whether it is to stop.
constexpr int WakeMs = 20;

// A write that the far end does not take for this long gives the connection up, so
// the thread can never hang.
void limitSendTime(int fd)
{
    const timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

} // namespace

SegmentProxy::SegmentProxy(quint16 targetPort)
    : m_target(targetPort)
    , m_listener(peer::listenLoopback(16))
{
    if (!m_listener.valid())
        return;
    m_port = peer::localPort(m_listener.get());
    m_thread = std::thread([this] { run(); });
}

SegmentProxy::~SegmentProxy()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void SegmentProxy::run()
{
    // Each accepted connection and its own to the target, side by side: the bytes of
    // ends[i] go to ends[i ^ 1].
    std::vector<peer::Fd> ends;
    const auto until = std::chrono::steady_clock::now() + Lifetime;
    char buffer[64 * 1024];
    while (!m_stop && std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> fds { { m_listener.get(), POLLIN, 0 } };
        for (const peer::Fd &end : ends)
            fds.push_back({ end.get(), short(end.valid() ? POLLIN : 0), 0 });
        if (::poll(fds.data(), fds.size(), WakeMs) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            peer::Fd near = peer::acceptOne(m_listener.get(), { .noDelay = true });
            peer::Fd far = peer::connectLoopback(m_target, { .noDelay = true });
            if (near.valid() && far.valid()) {
                limitSendTime(near.get());
                limitSendTime(far.get());
                ends.push_back(std::move(near));
                ends.push_back(std::move(far));
            }
        }
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (fds[i + 1].revents == 0 || !ends[i].valid())
                continue;
            const peer::Received got = peer::receiveSome(ends[i].get(), buffer, sizeof buffer);
            if (got.status == peer::Received::Nothing)
                continue;
            bool broken = got.status == peer::Received::Closed;
            const std::string_view bytes(buffer, got.size);
            for (std::size_t at = 0; !broken && at < bytes.size(); at += SegmentBytes) {
                broken = !peer::sendAll(ends[i ^ 1].get(), bytes.substr(at, SegmentBytes));
                ++m_writes;
            }
            if (broken) {
                ends[i].reset();
                ends[i ^ 1].reset();
            }
        }
    }
}
