#include "support/SegmentProxy.h"

#include "peer/Loopback.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

namespace {

constexpr auto Lifetime = std::chrono::seconds(60);
// How often the thread looks whether it is to stop.
constexpr int WakeMs = 20;
// A full segment's time on a gigabit link (1,538 bytes with the framing): the pieces of
// a text come this far apart, so the receiver reads them as it would from a real network.
constexpr auto SegmentTime = std::chrono::nanoseconds(12'300);

// Spins rather than sleeps: a thread woken from a sleep on a busy machine may come back
// milliseconds late, and a real link does not pause in the middle of a text.
void spinFor(std::chrono::nanoseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) { }
}

// A write that the far end does not take for this long gives the connection up, so
// the thread can never hang.
void limitSendTime(int fd)
{
    peer::setSendTimeout(fd, 5);
}

// Ethernet's segment size on both of its connections, set before they are made: with
// the loopback's own (64 KB) a segment of 1,448 bytes counts as a small one, whose
// acknowledgement the receiver may hold back, and the sender stalls in the middle of a
// text as no real network makes it. Ethernet's MSS is 1,460; its payload with the
// timestamps, 1,448, is what each side then sends with and sees as its receive MSS.
void useEthernetSegments(int fd)
{
    peer::setSegmentSize(fd, int(SegmentProxy::SegmentBytes) + 12);
}

// The payload of one full segment on a connected socket.
std::size_t segmentPayload(int fd)
{
    const std::size_t mss = peer::segmentSize(fd);
    return mss > 0 ? mss : SegmentProxy::SegmentBytes;
}

} // namespace

SegmentProxy::SegmentProxy(quint16 targetPort)
    : SegmentProxy(targetPort, SlowLink {})
{ }

SegmentProxy::SegmentProxy(quint16 targetPort, SlowLink slowLink)
    : m_target(targetPort)
    , m_slowLink(slowLink)
    , m_listener(peer::boundLoopback())
{
    useEthernetSegments(m_listener.get());
    if (!m_listener.valid() || !peer::startListening(m_listener.get(), 16))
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
        std::vector<peer::Watched> fds { { m_listener.get() } };
        for (const peer::Fd &end : ends)
            fds.push_back({ end.get() });
        if (peer::waitReadable(fds, WakeMs) <= 0)
            continue;
        if (fds[0].readable) {
            peer::Fd near = peer::acceptOne(m_listener.get(), { .noDelay = true });
            peer::Fd far = peer::openSocket({ .noDelay = true });
            useEthernetSegments(far.get());
            if (near.valid() && far.valid() && peer::connectTo(far.get(), m_target)) {
                limitSendTime(near.get());
                limitSendTime(far.get());
                ends.push_back(std::move(near));
                ends.push_back(std::move(far));
            }
        }
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!fds[i + 1].readable || !ends[i].valid())
                continue;
            const peer::Received got = peer::receiveSome(ends[i].get(), buffer, sizeof buffer);
            if (got.status == peer::Received::Nothing)
                continue;
            bool ended = got.status == peer::Received::Closed;
            bool broken = false;
            const int to = ends[i ^ 1].get();
            const std::size_t segment = segmentPayload(to);
            // The rest of a write that is already here goes with it, so that only a
            // write's last piece is short, as on a real network.
            std::size_t size = got.size;
            while (!ended && size % segment != 0 && size < sizeof buffer
                && peer::waitingBytes(ends[i].get()) > 0) {
                const peer::Received more
                    = peer::receiveSome(ends[i].get(), buffer + size, sizeof buffer - size);
                ended = more.status == peer::Received::Closed;
                size += more.size;
            }
            const std::string_view bytes(buffer, size);
            auto sent = std::chrono::steady_clock::now();
            for (std::size_t at = 0, count = 0; !broken && at < bytes.size();
                 at += segment, ++count) {
                if (count > 0 && m_slowLink.segments > 0 && count % m_slowLink.segments == 0)
                    spinFor(std::chrono::nanoseconds(m_slowLink.pauseNs));
                else if (at > 0)
                    spinFor(SegmentTime);
                if (at > 0) {
                    const qint64 pause = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - sent)
                                             .count();
                    m_longestPauseNs = std::max(m_longestPauseNs.load(), pause);
                }
                broken = !peer::sendAll(to, bytes.substr(at, segment));
                sent = std::chrono::steady_clock::now();
                ++m_writes;
            }
            if (broken || ended) {
                ends[i].reset();
                ends[i ^ 1].reset();
            }
        }
    }
}
