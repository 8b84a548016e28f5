#include "loadgen/Worker.h"

#include "loadgen/ChatScanner.h"
#include "loadgen/Die.h"
#include "loadgen/IrcScanner.h"
#include "loadgen/Nick.h"
#include "peer/ChatText.h"
#include "peer/Loopback.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace loadgen {

namespace {

std::unique_ptr<ProtocolScanner> scannerFor(const Options &opt, int index)
{
    if (opt.proto == Proto::Chat)
        return std::make_unique<ChatScanner>(nickOf(index));
    return std::make_unique<IrcScanner>(nickOf(index), opt.channel);
}

std::string timeOfDay()
{
    const time_t t = time(nullptr);
    tm local {};
    localtime_r(&t, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

} // namespace

Worker::Worker(Shared &shared, int begin, int end)
    : m_shared(shared)
    , m_begin(begin)
    , m_end(end)
    , m_stats(shared.totalLines)
    , m_verbose(getenv("LOADGEN_VERBOSE") != nullptr)
{
    m_clients.reserve(size_t(end - begin));
    // A read under load is one text for one receiver: held from the start, so that the
    // vectors never grow (a copy of a megabyte) while texts wait to be read.
    const size_t loadReads = size_t(end - begin) * size_t(std::max(0, shared.opt.clients - 1))
        * size_t(shared.loadSeconds + 1);
    m_loadReadGaps.reserve(loadReads);
    m_loadReadLateness.reserve(loadReads);
    for (int i = begin; i < end; ++i)
        m_clients.emplace_back(
            i, shared.opt.clients, shared.opt.guests, shared.totalLines, scannerFor(shared.opt, i));
}

void Worker::dump() const
{
    for (const Client &c : m_clients) {
        if (c.listComplete)
            continue;
        std::string shown;
        for (const char ch : c.history)
            shown += (ch >= 32 && ch < 127) ? ch : '~';
        std::fprintf(stderr, "u%d: answers %d members %d bad %d: %s\n", c.index, c.answers,
            c.roster.count(), int(c.roster.bad()), shown.c_str());
    }
}

void Worker::watch(Client &c, bool wantWrite)
{
    epoll_event ev {};
    ev.events = EPOLLIN | EPOLLRDHUP | (wantWrite ? EPOLLOUT : 0u);
    ev.data.u32 = std::uint32_t(c.index - m_begin);
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void Worker::connectOne(Client &c)
{
    c.connected = false;
    c.closed = false;
    c.connectStart = nowNs();
    c.fd = peer::connectLoopback(
        std::uint16_t(m_shared.opt.port), { .nonBlocking = true, .noDelay = true })
               .release();
    if (c.fd < 0) {
        failedConnects.fetch_add(1);
        c.closed = true;
        return;
    }
    const int on = 1;
    ::setsockopt(c.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    epoll_event ev {};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u32 = std::uint32_t(c.index - m_begin);
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
}

// Forgets a client's connection, so that it can connect afresh. A reset rather than a
// FIN: a handshake the host's listen queue still holds is dropped with it.
void Worker::dropConnection(Client &c)
{
    if (c.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        peer::closeReset(c.fd);
        c.fd = -1;
    }
    if (c.connected && !c.closed)
        connectedCount.fetch_sub(1);
    c.connected = false;
    c.closed = false;
    c.out.clear();
    if (c.heard) {
        c.heard = false;
        heardCount.fetch_sub(1);
    }
}

// After a storm that left clients out: every client the host never spoke to is dropped
// and connected again, a few at a time, so that the listen queue does not overflow;
// one still unheard after a while is tried again.
void Worker::startRejoin()
{
    m_rejoinQueue.clear();
    m_rejoinWaiting.clear();
    m_rejoinNext = 0;
    for (Client &c : m_clients) {
        if (c.heard && !c.closed)
            continue;
        dropConnection(c);
        c.tokens.dropPartial();
        c.protocol->restart();
        c.roster.forgetMembers();
        setComplete(c, false);
        m_rejoinQueue.push_back(c.index - m_begin);
    }
    closedCount.store(0);
    failedConnects.store(0);
    rejoinPending.store(int(m_rejoinQueue.size()));
    m_nextRejoin = nowNs();
}

Ns Worker::doRejoin(Ns now)
{
    static constexpr Ns Patience = 3 * Sec;
    // About four connects every 10 ms over all workers.
    const Ns pace = Ns(m_shared.opt.threads) * 2500 * Us;
    for (size_t k = 0; k < m_rejoinWaiting.size();) {
        Client &c = m_clients[size_t(m_rejoinWaiting[k])];
        if (c.heard && !c.closed) {
            m_rejoinWaiting[k] = m_rejoinWaiting.back();
            m_rejoinWaiting.pop_back();
            rejoinPending.fetch_sub(1);
            continue;
        }
        if (c.closed || now - c.connectStart > Patience) {
            dropConnection(c);
            reconnects.fetch_add(1);
            m_rejoinQueue.push_back(m_rejoinWaiting[k]);
            m_rejoinWaiting[k] = m_rejoinWaiting.back();
            m_rejoinWaiting.pop_back();
            continue;
        }
        ++k;
    }
    if (m_rejoinNext < m_rejoinQueue.size() && now >= m_nextRejoin) {
        const int position = m_rejoinQueue[m_rejoinNext++];
        connectOne(m_clients[size_t(position)]);
        m_rejoinWaiting.push_back(position);
        m_nextRejoin = now + pace;
    }
    if (m_rejoinNext < m_rejoinQueue.size())
        return m_nextRejoin;
    return now + 5 * Ms;
}

void Worker::onConnected(Client &c)
{
    c.connected = true;
    connectedCount.fetch_add(1);
    watch(c, false);
    const std::string greeting = c.protocol->greeting();
    if (!greeting.empty())
        sendText(c, greeting);
}

void Worker::closeClient(Client &c)
{
    if (c.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
    }
    if (!c.closed) {
        c.closed = true;
        if (c.connected)
            closedCount.fetch_add(1);
        else
            failedConnects.fetch_add(1);
        setComplete(c, false);
        if (c.connected)
            connectedCount.fetch_sub(1);
    }
}

void Worker::sendText(Client &c, const std::string &bytes)
{
    if (c.fd < 0)
        return;
    if (!c.out.empty()) {
        c.out += bytes;
        return;
    }
    const std::ptrdiff_t taken = peer::sendSome(c.fd, bytes);
    if (taken < 0) {
        closeClient(c);
        return;
    }
    if (size_t(taken) < bytes.size()) {
        c.out.assign(bytes, size_t(taken), std::string::npos);
        watch(c, true);
    }
}

void Worker::flush(Client &c)
{
    while (!c.out.empty()) {
        const std::ptrdiff_t taken = peer::sendSome(c.fd, c.out);
        if (taken < 0) {
            closeClient(c);
            return;
        }
        if (taken == 0)
            return;
        c.out.erase(0, size_t(taken));
    }
    watch(c, false);
}

void Worker::onEvent(Client &c, std::uint32_t events)
{
    if (c.fd < 0)
        return;
    if (!c.connected) {
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
            if (peer::connectError(c.fd) != 0) {
                closeClient(c);
                return;
            }
            onConnected(c);
        }
        if (!(events & EPOLLIN))
            return;
    }
    if (events & EPOLLIN) {
        Ns stamp = 0;
        const peer::Received got = peer::receiveSome(c.fd, m_buf, sizeof m_buf, stamp);
        if (got.status == peer::Received::Data) {
            m_rxAt = stamp > 0 ? stamp : realtimeNs();
            // The kernel falls back to delayed ACKs by itself; asked again after each read.
            if (m_shared.opt.quickAck)
                peer::setQuickAck(c.fd);
            bytesIn.fetch_add(std::uint64_t(got.size), std::memory_order_relaxed);
            onBytes(c, m_buf, got.size, nowNs());
        } else if (got.status == peer::Received::Closed) {
            closeClient(c);
            return;
        }
    } else if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        closeClient(c);
        return;
    }
    if ((events & EPOLLOUT) && c.fd >= 0)
        flush(c);
}

void Worker::onBytes(Client &c, const char *data, size_t n, Ns at)
{
    if (!c.heard) {
        c.heard = true;
        heardCount.fetch_add(1);
    }
    if (m_verbose && c.history.size() < 2000) {
        c.history += '|';
        c.history.append(data, std::min(n, size_t(300)));
    }
    m_current = &c;
    m_at = at;
    m_readIds.clear();
    c.tokens.scan(data, n, *this);
    c.protocol->scan(data, n, *this);
    m_current = nullptr;
    countRead(c);
}

void Worker::countRead(Client &c)
{
    if (m_phase == PhaseLoad) {
        // By the kernel's receive times: the host's spacing, not this thread's lateness.
        if (c.lastReadAt > 0)
            m_loadReadGaps.push_back(m_rxAt - c.lastReadAt);
        c.lastReadAt = m_rxAt;
        // A reader this late finds the next text beside the last, whatever the host's gap.
        m_loadReadLateness.push_back(realtimeNs() - m_rxAt);
    }
    const int texts = c.protocol->textsBegunInLastRead();
    if (texts < 0 || m_phase < 0 || m_phase > PhaseStop)
        return;
    Reads &r = reads[m_phase];
    r.reads.fetch_add(1, std::memory_order_relaxed);
    r.texts.fetch_add(std::uint64_t(texts), std::memory_order_relaxed);
    if (texts > 1)
        r.merged.fetch_add(1, std::memory_order_relaxed);
    const bool inside = c.protocol->lastReadBeganInside();
    if (inside)
        r.pieces.fetch_add(1, std::memory_order_relaxed);
    // The texts this read touched: those begun in it, and the one it went on with.
    const int touched = texts + (inside ? 1 : 0);
    if (touched > 1) {
        std::uint64_t glued = std::uint64_t(texts);
        if (inside && !c.openTextGlued)
            ++glued;
        r.glued.fetch_add(glued, std::memory_order_relaxed);
        for (const std::uint64_t id : m_readIds)
            m_stats.glued[id] += 1;
    } else if (inside && c.openTextGlued && !m_readIds.empty()) {
        // The end of a text whose start was glued: its token comes in this read.
        m_stats.glued[m_readIds.front()] += 1;
    }
    if (texts > 0)
        c.openTextGlued = touched > 1;
    else if (touched > 1)
        c.openTextGlued = true;
}

void Worker::delivered(std::uint64_t id)
{
    m_stats.count[id] += 1;
    m_stats.first[id] = std::min(m_stats.first[id], m_rxAt);
    m_stats.last[id] = std::max(m_stats.last[id], m_rxAt);
    m_readIds.push_back(id);
    deliveredBy[m_shared.kindOf(int(id))].fetch_add(1, std::memory_order_relaxed);
}

void Worker::duplicate()
{
    duplicates.fetch_add(1, std::memory_order_relaxed);
}

void Worker::toSender()
{
    toSenderCount.fetch_add(1, std::memory_order_relaxed);
}

void Worker::bogus()
{
    bogusCount.fetch_add(1, std::memory_order_relaxed);
}

void Worker::reply(const std::string &bytes)
{
    sendText(*m_current, bytes);
}

void Worker::nickAnswered()
{
    ++m_current->answers;
    requestsAnswered.fetch_add(1, std::memory_order_relaxed);
    // The answer has just been handed to the kernel.
    lastAnswerAt.store(nowNs(), std::memory_order_relaxed);
}

void Worker::listStarted()
{
    if (!m_current->served) {
        m_current->served = true;
        servedCount.fetch_add(1, std::memory_order_relaxed);
    }
    m_current->roster.start();
}

void Worker::listNamed(std::string_view name)
{
    m_current->roster.add(name);
}

void Worker::listBroken()
{
    m_current->roster.spoil();
}

void Worker::listLeft(std::string_view name)
{
    m_current->roster.remove(name);
}

void Worker::listEnded()
{
    Client &c = *m_current;
    if (c.roster.bad() != c.listStrange) {
        c.listStrange = c.roster.bad();
        strangeListCount.fetch_add(c.listStrange ? 1 : -1, std::memory_order_relaxed);
    }
    setComplete(c, c.roster.holdsExactly(m_shared.expectedNames()));
}

void Worker::setComplete(Client &c, bool complete)
{
    if (complete == c.listComplete)
        return;
    c.listComplete = complete;
    // Stored before the count, so that whoever sees the count complete sees the time.
    if (complete)
        lastCompleteAt.store(m_at, std::memory_order_relaxed);
    completeCount.fetch_add(complete ? 1 : -1);
}

void Worker::sendLine(Client &c, int id)
{
    // The same payload on both sides; only the framing differs.
    const std::string text = "line " + std::to_string(id) + " #seq:" + std::to_string(c.index) + ':'
        + std::to_string(id) + '#';
    const std::string bytes
        = c.protocol->lineText(peer::chatLine(timeOfDay(), nickOf(c.index), text));
    m_stats.sent[size_t(id)] = realtimeNs();
    sendText(c, bytes);
    sentLines.fetch_add(1, std::memory_order_relaxed);
}

// Sends what is due by now; returns when the next send is due (or far ahead).
Ns Worker::doSends(Ns now)
{
    const Options &opt = m_shared.opt;
    const Ns t0 = m_shared.phaseStart.load(std::memory_order_acquire);
    const Ns far = now + 5 * Ms;
    if (m_phase == PhaseFanout) {
        const Ns interval = Ns(opt.fanoutInterval * double(Sec));
        while (m_nextFanout < opt.fanoutLines) {
            const int sender = m_nextFanout % opt.clients;
            if (sender < m_begin || sender >= m_end) {
                ++m_nextFanout;
                continue;
            }
            const Ns due = t0 + Ns(m_nextFanout) * interval;
            if (due > now)
                return due;
            Client &c = m_clients[size_t(sender - m_begin)];
            sendLine(c, m_shared.fanoutId(m_nextFanout));
            ++m_nextFanout;
        }
    } else if (m_phase == PhaseLoad) {
        const int slice = m_end - m_begin;
        while (m_loadSecond < m_shared.loadSeconds && slice > 0) {
            const int index = m_begin + m_loadClient;
            // One line a second per client, the clients spread over the second.
            const Ns due = t0 + Ns(m_loadSecond) * Sec + Ns(index) * Sec / opt.clients;
            if (due > now)
                return due;
            sendLine(m_clients[size_t(m_loadClient)], m_shared.loadId(m_loadSecond, index));
            if (++m_loadClient == slice) {
                m_loadClient = 0;
                ++m_loadSecond;
            }
        }
    } else if (m_phase == PhaseCrowd) {
        // Each client once, spread over the window: all within one poll.
        const Ns window = Ns(opt.crowdWindow * double(Sec));
        while (m_begin + m_nextCrowd < m_end) {
            const int index = m_begin + m_nextCrowd;
            const Ns due = t0 + Ns(index) * window / opt.clients;
            if (due > now)
                return due;
            sendLine(m_clients[size_t(m_nextCrowd)], m_shared.crowdId(index));
            ++m_nextCrowd;
        }
    } else if (m_phase == PhaseFlood) {
        return std::min(far, doFlood(now, t0));
    }
    return far;
}

// The flooder's lines, one every flood interval, among the others' one line a second.
Ns Worker::doFlood(Ns now, Ns t0)
{
    const Options &opt = m_shared.opt;
    Ns next = now + 5 * Ms;
    if (m_begin <= Shared::Flooder && Shared::Flooder < m_end) {
        const Ns interval = Ns(opt.floodInterval * double(Sec));
        // Never two lines less than the interval apart, even when this thread woke
        // late: two lines in one burst would be one text before the host saw them.
        if (m_nextFlooder < m_shared.flooderLines) {
            const Ns due
                = std::max(t0 + Ns(m_nextFlooder) * interval, m_lastFlooderSend + interval);
            if (due > now) {
                next = std::min(next, due);
            } else {
                sendLine(m_clients[size_t(Shared::Flooder - m_begin)],
                    m_shared.flooderId(m_nextFlooder));
                ++m_nextFlooder;
                m_lastFlooderSend = now;
                next = std::min(next, now + interval);
            }
        }
    }
    const int slice = m_end - m_begin;
    while (m_floodSecond < m_shared.floodSeconds && slice > 0) {
        const int index = m_begin + m_floodClient;
        const Ns due = t0 + Ns(m_floodSecond) * Sec + Ns(index) * Sec / opt.clients;
        if (index != Shared::Flooder) {
            if (due > now) {
                next = std::min(next, due);
                break;
            }
            sendLine(m_clients[size_t(m_floodClient)], m_shared.honestId(m_floodSecond, index));
        }
        if (++m_floodClient == slice) {
            m_floodClient = 0;
            ++m_floodSecond;
        }
    }
    return next;
}

void Worker::run()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        die("epoll_create1 failed");
    while (!m_shared.start.load(std::memory_order_acquire))
        std::this_thread::yield();
    for (Client &c : m_clients)
        connectOne(c);
    epoll_event events[512];
    for (;;) {
        const int phase = m_shared.phase.load(std::memory_order_acquire);
        if (phase != m_phase) {
            m_phase = phase;
            m_nextFanout = 0;
            m_loadSecond = 0;
            m_loadClient = 0;
            m_nextCrowd = 0;
            m_floodSecond = 0;
            m_floodClient = 0;
            m_nextFlooder = 0;
            m_lastFlooderSend = INT64_MIN / 2;
            if (phase == PhaseRejoin)
                startRejoin();
            ack.store(phase, std::memory_order_release);
        }
        if (phase == PhaseStop)
            break;
        const Ns now = nowNs();
        const Ns due = m_phase == PhaseRejoin ? doRejoin(now) : doSends(now);
        // Whole milliseconds, rounded up, as the other phases always had (fewer wake-ups);
        // to the nanosecond in the flood, where that would stretch the flooder's 2 ms
        // between lines by half.
        Ns wait = std::clamp<Ns>(due - now, 0, 5 * Ms);
        if (m_phase != PhaseFlood)
            wait = (wait + Ms - 1) / Ms * Ms;
        const bool closeTexts
            = m_phase == PhaseLoad || m_phase == PhaseCrowd || m_phase == PhaseFlood;
        if (m_shared.opt.spin && closeTexts)
            wait = 0;
        const timespec timeout { .tv_sec = 0, .tv_nsec = long(wait) };
        const int n = epoll_pwait2(m_epoll, events, 512, &timeout, nullptr);
        for (int i = 0; i < n; ++i)
            onEvent(m_clients[events[i].data.u32], events[i].events);
    }
    for (Client &c : m_clients) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
    }
    ::close(m_epoll);
}

} // namespace loadgen
