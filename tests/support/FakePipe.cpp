/*
 * Simulates a byte pipe in virtual time. Incoming pieces stay in one list, ordered by time, with
 * two marks moving along it: m_taken for what the simulated reading thread has, and m_handed for
 * what the link has got through read(). No thread runs for this; catchUp() works out from the
 * current time what would have been taken, and m_tell wakes the pipe for the next piece. Outgoing
 * bytes pass through sendNow(), and wrote() then queues the rest or breaks the pipe off. The mutex
 * guards the records of sending and the link figures.
 */
#include "support/FakePipe.h"

#include "support/ManualTimeline.h"
#include "support/Platform.h"

#include <algorithm>
#include <atomic>

namespace {

// Shared by all pipes and atomic, as sends may come from several threads; it puts handovers made
// at the same virtual time on different pipes in order.
std::atomic<quint64> handovers { 0 };

} // namespace

FakePipe::FakePipe(ManualTimeline &timeline, Events &events)
    : m_timeline(timeline)
    , m_events(events)
    , m_tell(timeline, [this] { tellIfDue(); })
{ }

FakePipe::~FakePipe() = default;

std::function<std::unique_ptr<net::Pipe>(net::Pipe::Events &)> FakePipe::maker(
    ManualTimeline &timeline, FakePipe **made)
{
    // `made` is filled in only when the maker is called, so it and the timeline must still exist
    // then. The pointer is good as long as the link keeps its pipe.
    return [&timeline, made](Events &events) {
        auto pipe = std::make_unique<FakePipe>(timeline, events);
        *made = pipe.get();
        return pipe;
    };
}

void FakePipe::add(Incoming incoming)
{
    // After everything given for the same time or earlier.
    const auto at = std::upper_bound(m_incoming.begin() + m_taken, m_incoming.end(), incoming.atNs,
        [](qint64 atNs, const Incoming &other) { return atNs < other.atNs; });
    // The search starts at m_taken, so pieces already taken keep their places and both marks stay
    // right. With 10, 20 and 20 waiting, another 20 goes last.
    m_incoming.insert(at, std::move(incoming));
    armTell();
}

void FakePipe::arriveAt(qint64 atNs, const QByteArray &bytes)
{
    add({ atNs, bytes, std::nullopt, 0 });
}

void FakePipe::endAt(qint64 atNs, int code)
{
    // Kept apart from the list because sends fail from this time on, whether or not the link has
    // read as far as the reset.
    if (code == platform::ConnectionReset)
        m_resetAtNs = atNs;
    add({ atNs, {}, code, 0 });
}

void FakePipe::failReadAt(qint64 atNs, int code)
{
    add({ atNs, {}, std::nullopt, code });
}

qsizetype FakePipe::arrivedCount() const
{
    // Those not yet taken are in order of time.
    const qint64 now = m_timeline.nowNs();
    qsizetype arrived = m_taken;
    while (arrived < m_incoming.size() && m_incoming[arrived].atNs <= now)
        ++arrived;
    return arrived;
}

void FakePipe::catchUp() const
{
    if (!m_open || !m_reading)
        return;
    // Reading stops at the peer's end.
    const qsizetype arrived = arrivedCount();
    // With a piece at 10, the end at 20 and a piece at 30, m_taken stays at 2 however late it
    // gets.
    while (!m_endTaken && m_taken < arrived)
        m_endTaken = m_incoming[m_taken++].end.has_value();
}

qsizetype FakePipe::bytesAvailable() const
{
    if (!m_open)
        return 0;
    catchUp();
    qsizetype bytes = 0;
    const qsizetype arrived = arrivedCount();
    // Counts from what the link has got up to what has arrived, so bytes left in the kernel while
    // reading is held back are included.
    for (qsizetype i = m_handed; i < arrived; ++i)
        bytes += m_incoming[i].bytes.size();
    return bytes;
}

bool FakePipe::hasReadAhead() const
{
    if (!m_open)
        return false;
    catchUp();
    return m_handed < m_taken;
}

bool FakePipe::read()
{
    if (!m_open)
        return false;
    catchUp();
    m_segmentBytes = m_segmentBytesNext;
    // Allows the next notice; tellIfDue() gives no more than one between two reads.
    m_told = false;
    while (m_handed < m_taken) {
        // The mark moves on before the link is called, so a read() from inside the callback does
        // not hand the same piece over twice.
        const Incoming &incoming = m_incoming[m_handed++];
        if (incoming.readError != 0) {
            fail(incoming.readError, "recv");
            return false;
        }
        if (incoming.end) {
            m_peerEnd = incoming.end;
            continue;
        }
        // A copy of its own, since the callback may add pieces and so move the list's elements,
        // leaving `incoming` invalid.
        const QByteArray bytes = incoming.bytes;
        m_events.arrived(bytes.constData(), bytes.size(), incoming.atNs);
        // The link may have closed the pipe from within arrived().
        if (!m_open)
            return false;
    }
    armTell();
    return true;
}

void FakePipe::setReading(bool on)
{
    if (!m_open || on == m_reading)
        return;
    // What came while it read was taken then.
    catchUp();
    m_reading = on;
    if (on) {
        catchUp();
        // The link is told through the timeline, not from inside its own call.
        m_tell.at(m_timeline.nowNs());
    } else {
        armTell();
    }
}

void FakePipe::armTell()
{
    if (!m_open || m_peerEnd)
        return;
    // A piece whose time has passed is due now, not in the past.
    if (m_reading && !m_endTaken && m_taken < m_incoming.size())
        m_tell.at(std::max(m_incoming[m_taken].atNs, m_timeline.nowNs()));
    else
        m_tell.cancel();
}

void FakePipe::holdNotices(bool held)
{
    m_noticesHeld = held;
    if (!held && m_open)
        m_tell.at(m_timeline.nowNs());
}

void FakePipe::tellIfDue()
{
    if (!m_open || m_noticesHeld)
        return;
    catchUp();
    qsizetype bytes = 0;
    bool endOrFailure = false;
    for (qsizetype i = m_handed; i < m_taken; ++i) {
        bytes += m_incoming[i].bytes.size();
        endOrFailure = endOrFailure || m_incoming[i].end || m_incoming[i].readError != 0;
    }
    armTell();
    // With m_tellAbove at 100, 100 bytes waiting are not announced but 101 are; an end or a failed
    // read is announced whatever the count.
    if (!m_told && (bytes > m_tellAbove || endOrFailure) && m_handed < m_taken) {
        // Set before the call, since the link may read() in it, which clears the mark again.
        m_told = true;
        m_events.readable();
    }
}

bool FakePipe::resetBy(qint64 nowNs) const
{
    return m_resetAtNs >= 0 && m_resetAtNs <= nowNs;
}

net::SendResult FakePipe::sendNow(const char *data, qsizetype size) const
{
    const qint64 now = m_timeline.nowNs();
    const std::lock_guard lock(m_mutex);
    // Errors are only returned here; closing the pipe and telling the link is left to wrote(), as
    // this may run on a sender thread.
    if (!m_open)
        return {};
    if (m_sendError != 0)
        return { 0, m_sendError };
    if (resetBy(now))
        return { 0, platform::ConnectionReset };
    // Given 25 bytes and room for 10, it takes 10 and leaves no room; wrote() then queues the
    // other 15. A negative room means no limit and is not counted down.
    const qsizetype taken = m_room < 0 ? size : std::min(size, m_room);
    if (m_room >= 0)
        m_room -= taken;
    if (!m_peerReading)
        m_held += taken;
    if (taken > 0)
        m_handedOver.append({ now, QByteArray(data, taken), ++handovers });
    return { taken, 0 };
}

bool FakePipe::wrote(const QByteArray &bytes, const net::SendResult &result)
{
    if (!m_open)
        return false;
    if (result.error != 0) {
        fail(result.error, "send");
        return false;
    }
    if (result.sent < bytes.size())
        m_queue.append(bytes.mid(result.sent));
    return true;
}

bool FakePipe::write(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    // Bytes already queued must leave first, so new ones join them even if the kernel has room by
    // now.
    if (!m_queue.isEmpty()) {
        m_queue.append(bytes);
        return true;
    }
    return wrote(bytes, sendNow(bytes.constData(), bytes.size()));
}

bool FakePipe::writeAndClose(const QByteArray &bytes)
{
    if (!m_open)
        return true;
    // Queue and last bytes go out as one handover, in order.
    const QByteArray rest = std::exchange(m_queue, {}) + bytes;
    if (!rest.isEmpty()) {
        const net::SendResult result = sendNow(rest.constData(), rest.size());
        if (result.error != 0) {
            fail(result.error, "send");
            return false;
        }
    }
    close();
    return true;
}

qsizetype FakePipe::kernelQueuedBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_open ? m_held : 0;
}

void FakePipe::setLinkFigures(const net::LinkFigures &figures)
{
    setLinkFiguresAt(m_timeline.nowNs(), figures);
}

void FakePipe::setLinkFiguresAt(qint64 atNs, const net::LinkFigures &figures)
{
    const std::lock_guard lock(m_mutex);
    // After those given for the same time or earlier.
    const auto at = std::upper_bound(m_figures.begin(), m_figures.end(), atNs,
        [](qint64 time, const auto &given) { return time < given.first; });
    m_figures.insert(at, { atNs, figures });
}

net::LinkFigures FakePipe::linkFigures() const
{
    const qint64 now = m_timeline.nowNs();
    const std::lock_guard lock(m_mutex);
    ++m_figuresAsked;
    net::LinkFigures figures;
    // The last entry not later than now wins: with figures given for 0 and 50, the first hold at
    // 49 and the second at 50. For equal times it is the one given later.
    for (const auto &[atNs, given] : m_figures) {
        if (atNs > now)
            break;
        figures = given;
    }
    return m_open ? figures : net::LinkFigures {};
}

int FakePipe::figuresAsked() const
{
    const std::lock_guard lock(m_mutex);
    return m_figuresAsked;
}

void FakePipe::setKernelRoom(qsizetype bytes)
{
    const std::lock_guard lock(m_mutex);
    m_room = bytes;
}

void FakePipe::setPeerReading(bool reading)
{
    const std::lock_guard lock(m_mutex);
    m_peerReading = reading;
}

void FakePipe::drain(qsizetype room)
{
    {
        // The lock ends with this block because sendNow() takes the same mutex, which cannot be
        // locked twice by one thread.
        const std::lock_guard lock(m_mutex);
        m_held = 0;
        m_room = room;
    }
    if (!m_open || m_queue.isEmpty())
        return;
    // Emptied first, as wrote() puts back what does not fit: of 30 bytes with room for 20, 10 are
    // queued again, and the link is still told.
    const QByteArray queued = std::exchange(m_queue, {});
    if (!wrote(queued, sendNow(queued.constData(), queued.size())))
        return;
    m_events.drained();
}

QList<FakePipe::Handover> FakePipe::handedOver() const
{
    const std::lock_guard lock(m_mutex);
    return m_handedOver;
}

QByteArray FakePipe::bytesHandedOver() const
{
    QByteArray all;
    for (const Handover &handover : handedOver())
        all += handover.bytes;
    return all;
}

void FakePipe::close()
{
    m_open = false;
    m_queue.clear();
    m_tell.cancel();
}

void FakePipe::fail(int code, const char *api)
{
    // Closed before the link hears of it, so its handler finds isOpen() false.
    close();
    m_events.broke(net::SocketError::call(code, api));
}
