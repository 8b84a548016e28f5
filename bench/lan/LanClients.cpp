/*
 * Drives a chat scenario from one epoll loop that serves both the client sockets and the packet
 * captures. run() sets up the namespaces, connects the clients, waits until they are all listed,
 * sends the planned lines on time, lets the wire drain and prints the report. Everything between
 * those steps happens inside pump(), which feeds socket bytes to the live parser and captured
 * segments to the flow maps. The live parser decides when to go on and answers nickname requests,
 * while the captured flows are handed to the report.
 */
#include "lan/LanClients.h"

#include "lan/Report.h"
#include "peer/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lan {

namespace {

constexpr std::int64_t Ms = 1'000'000;
constexpr std::int64_t Sec = 1'000'000'000;

std::int64_t nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * Sec + ts.tv_nsec;
}

// Address and port share one 64-bit key without overlap: the port takes the low 16 bits and the
// address the 32 above them. The address is in network order, as LanClient keeps it, so lookups
// must use the same order.
std::uint64_t flowKey(std::uint32_t address, std::uint16_t port)
{
    return (std::uint64_t(address) << 16) | port;
}

// Prints the reason errno holds at the time of the call, so nothing that may change errno should
// come between a failed call and this one.
void fail(const std::string &what)
{
    std::fprintf(stderr, "lan_clients: %s: %s\n", what.c_str(), std::strerror(errno));
}

// Epoll data: a client's index, or a capture's with this bit.
constexpr std::uint64_t CaptureBit = 1ULL << 32;

} // namespace

LanClients::LanClients(Scenario scenario)
    : m_s(std::move(scenario))
{ }

// Reads the hosts file, whose first entry is the chat's host and whose next ones go to the clients
// in order. Lines that do not parse as index, namespace and address are skipped. Nothing is
// connected yet.
bool LanClients::setUp()
{
    std::ifstream hosts(m_s.lanDir + "/hosts");
    std::vector<std::pair<std::string, std::string>> list; // namespace, address
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream fields(line);
        int index;
        std::string ns, address;
        if (fields >> index >> ns >> address)
            list.emplace_back(ns, address);
    }
    // The host is not counted here, hence the + 1 below: 5 clients with a silent one and churn
    // make 7 wanted and need 8 entries.
    const int wanted = m_s.clients + (m_s.silent ? 1 : 0) + (m_s.kind == "churn" ? 1 : 0);
    if (int(list.size()) < wanted + 1) {
        std::fprintf(stderr, "lan_clients: %s has %zu hosts, %d wanted\n", m_s.lanDir.c_str(),
            list.size(), wanted + 1);
        return false;
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_hostNetns = std::make_unique<Netns>(list[0].first);
    ::inet_pton(AF_INET, list[0].second.c_str(), &m_hostAddress);
    // Opens eth0 while the scope has this thread in the given namespace, since each namespace has
    // an eth0 of its own.
    auto capture = [&](const Netns &netns) {
        Netns::Scope in(netns);
        auto cap = std::make_unique<PacketCapture>("eth0");
        if (!in.entered() || !cap->valid()) {
            fail("capture in " + netns.name());
            return false;
        }
        // The tag is the index the capture gets from the push_back below, so it has to be taken
        // before that.
        epoll_event e { EPOLLIN, { .u64 = CaptureBit | m_captures.size() } };
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, cap->fd(), &e);
        m_captures.push_back(std::move(cap));
        return true;
    };
    // The host's capture must be the first one added: readCapture() takes index 0 to be the host's
    // side.
    if (!capture(*m_hostNetns))
        return false;
    // Sized once and not changed afterwards. Epoll data and m_flowClient hold indexes into this
    // vector, worked out from each client's address in it.
    m_clients.resize(std::size_t(wanted));
    for (int i = 0; i < wanted; ++i) {
        LanClient &c = m_clients[std::size_t(i)];
        // The role follows from the position: with 3 clients, a silent one and churn, 0 to 2 stay,
        // 3 is silent and 4 flaps. flap() relies on the flapper being last.
        c.role = i < m_s.clients               ? LanClient::Stays
            : (m_s.silent && i == m_s.clients) ? LanClient::Silent
                                               : LanClient::Flaps;
        c.writer = c.role == LanClient::Flaps ? -1 : i;
        c.nick = c.role == LanClient::Flaps ? "f0" : LineBook::nickOf(i);
        c.netns = std::make_unique<Netns>(list[std::size_t(i) + 1].first);
        ::inet_pton(AF_INET, list[std::size_t(i) + 1].second.c_str(), &c.address);
        if (!c.netns->valid()) {
            fail("namespace " + c.netns->name());
            return false;
        }
        // The flapper's texts are not judged: its connections come and go.
        if (c.role != LanClient::Flaps && !capture(*c.netns))
            return false;
    }
    return true;
}

// Starts a connection without waiting for it; onReadable() completes it. The socket is created
// inside the client's namespace and stays there after the scope ends, so the connect below leaves
// from that host. The flapper comes through here again for each new connection, which is why the
// read state is reset.
bool LanClients::connectClient(LanClient &c)
{
    {
        Netns::Scope in(*c.netns);
        if (!in.entered())
            return false;
        c.fd = peer::openSocket({ .nonBlocking = true, .noDelay = true });
    }
    if (!c.fd.valid())
        return false;
    sockaddr_in host {};
    host.sin_family = AF_INET;
    host.sin_port = htons(m_s.port);
    host.sin_addr.s_addr = m_hostAddress;
    if (::connect(c.fd.get(), reinterpret_cast<const sockaddr *>(&host), sizeof host) != 0
        && errno != EINPROGRESS)
        return false;
    c.connecting = true;
    // The socket was not bound, so the kernel picks its port during connect(); asking earlier
    // would give 0.
    c.localPort = peer::localPort(c.fd.get());
    c.read.clear();
    c.parsed = 0;
    c.list.clear();
    ++c.connections;
    // Each connection of the flapper gets a new nickname from its count. Its flow is not entered
    // in m_flowClient, so readCapture() passes over its segments.
    if (c.role == LanClient::Flaps)
        c.nick = LineBook::numbered('f', c.connections);
    else
        m_flowClient[flowKey(c.address, c.localPort)] = int(&c - m_clients.data());
    // EPOLLOUT reports the end of the pending connect, whether it succeeded or failed.
    epoll_event e { EPOLLIN | EPOLLOUT, { .u64 = std::uint64_t(&c - m_clients.data()) } };
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd.get(), &e);
    return true;
}

// Queues the bytes and writes as much as the kernel takes. While the client is still connecting
// they just wait in c.out, and whatever is left over goes out ahead of newer bytes on a later
// call. An empty string only flushes the queue.
void LanClients::send(LanClient &c, const std::string &bytes)
{
    c.out += bytes;
    while (!c.connecting && c.fd.valid() && !c.out.empty()) {
        const std::ptrdiff_t n = peer::sendSome(c.fd.get(), c.out);
        if (n <= 0)
            return;
        c.out.erase(0, std::size_t(n));
    }
}

// Parses what has come since the last call and acts on it: it answers requests, replaces the name
// list and counts lines. c.parsed is where the next call resumes, so a text cut off by the end of
// a read is looked at again with more bytes.
void LanClients::parseLive(LanClient &c)
{
    const Parsed parsed = parseTexts(c.read, c.parsed, m_book, nullptr, false);
    for (const WireText &t : parsed.texts) {
        if (t.kind == WireText::Request) {
            // The silent client reads requests like the others but leaves them unanswered.
            if (c.role != LanClient::Silent)
                send(c, "1" + c.nick);
        } else if (t.kind == WireText::List) {
            c.list.clear();
            for (std::string_view name :
                listNames(std::string_view(c.read).substr(t.begin, t.end - t.begin)))
                c.list.emplace_back(name);
        } else if (t.kind == WireText::Line && !t.partial) {
            // The book grows while lines are being sent, so the counters are stretched to its
            // present size before one is raised.
            if (c.got.size() < std::size_t(m_book.size()))
                c.got.resize(std::size_t(m_book.size()));
            ++c.got[std::size_t(t.line)];
        }
    }
    c.parsed = parsed.next;
    // A list is known complete only once the next text begins; until then its names so
    // far are the client's list.
    if (!parsed.bad && c.parsed < c.read.size() && c.read[c.parsed] == '2') {
        c.list.clear();
        for (std::string_view name : listNames(std::string_view(c.read).substr(c.parsed)))
            c.list.emplace_back(name);
    }
    if (parsed.bad) {
        std::fprintf(stderr, "lan_clients: %s read what is no text of ours at byte %llu\n",
            c.nick.c_str(), static_cast<unsigned long long>(parsed.next));
        // Nothing after it can be parsed again; the report says so.
        c.parsed = c.read.size() + 1;
    }
}

// Handles any event on a client's socket. The first one settles the pending connect; later ones
// read until the socket has nothing more, then parse and flush the queue.
void LanClients::onReadable(LanClient &c)
{
    if (c.connecting) {
        if (peer::connectError(c.fd.get()) != 0) {
            fail("connect from " + c.nick);
            c.fd.reset();
            return;
        }
        c.connecting = false;
        // A connected socket is nearly always writable, so leaving EPOLLOUT on would wake the loop
        // without pause.
        epoll_event e { EPOLLIN, { .u64 = std::uint64_t(&c - m_clients.data()) } };
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd.get(), &e);
        // Sends what was queued while the connection was being made.
        send(c, {});
        return;
    }
    char buffer[65536];
    for (;;) {
        const peer::Received got = peer::receiveSome(c.fd.get(), buffer, sizeof buffer);
        if (got.status == peer::Received::Nothing)
            break;
        if (got.status == peer::Received::Closed) {
            std::fprintf(stderr, "lan_clients: the host closed %s\n", c.nick.c_str());
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd.get(), nullptr);
            c.fd.reset();
            return;
        }
        c.read.append(buffer, got.size);
    }
    if (c.parsed <= c.read.size())
        parseLive(c);
    if (!c.out.empty())
        send(c, {});
}

// Sorts the captured segments into flows. The host's capture supplies what it sent to a client and
// what it received from one; a client's capture supplies only what that client received. Other
// combinations are dropped, so a segment seen at both ends is not added twice to the same stream.
void LanClients::readCapture(std::size_t i)
{
    static thread_local std::vector<Segment> segments;
    segments.clear();
    m_captures[i]->readWaiting(m_s.port, segments);
    for (const Segment &s : segments) {
        const bool fromHost = s.srcPort == m_s.port;
        // The key is the client's end of the connection in both directions.
        const std::uint64_t key
            = fromHost ? flowKey(s.dstAddr, s.dstPort) : flowKey(s.srcAddr, s.srcPort);
        if (!m_flowClient.count(key))
            continue;
        if (i == 0 && fromHost && s.outgoing)
            m_toClient[key].sent.add(s);
        else if (i == 0 && !fromHost && !s.outgoing)
            m_toHost[key].received.add(s);
        else if (i != 0 && fromHost && !s.outgoing)
            m_toClient[key].received.add(s);
    }
}

// Waits once for events and handles them. It may return well before untilNs, so callers loop on
// their own deadline.
void LanClients::pump(std::int64_t untilNs)
{
    epoll_event events[256];
    const std::int64_t left = untilNs - nowNs();
    // Rounds up to whole milliseconds: 1.2 ms left waits 2, where rounding down would end in a
    // busy loop of zero waits. The 50 ms cap below bounds a single wait.
    const int timeoutMs = int(std::max<std::int64_t>(0, (left + Ms - 1) / Ms));
    const int n = ::epoll_wait(m_epoll, events, 256, std::min(timeoutMs, 50));
    std::vector<std::size_t> captured;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 & CaptureBit) {
            captured.push_back(std::size_t(events[i].data.u64 & ~CaptureBit));
            continue;
        }
        LanClient &c = m_clients[std::size_t(events[i].data.u64)];
        if (c.fd.valid())
            onReadable(c);
    }
    // The captures are read after the clients, so a client's SYN is never read before
    // its flow is known.
    for (std::size_t i : captured)
        readCapture(i);
}

// True once the list of every staying client names all staying clients, itself included, and
// starts with the host's nickname if the scenario gives one. The silent client and the flapper are
// neither asked nor looked for.
bool LanClients::everyoneListed() const
{
    for (const LanClient &c : m_clients) {
        if (c.role != LanClient::Stays)
            continue;
        if (c.list.empty() || (!m_s.hostNick.empty() && c.list.front() != m_s.hostNick))
            return false;
        for (const LanClient &other : m_clients)
            if (other.role == LanClient::Stays
                && std::find(c.list.begin(), c.list.end(), other.nick) == c.list.end())
                return false;
    }
    return true;
}

// A client is not expected to get its own lines back, so those are skipped. The silent client has
// to receive lines too; the flapper does not. A counter vector shorter than the book means the
// later lines have not come.
bool LanClients::everyLineDelivered() const
{
    for (const LanClient &c : m_clients) {
        if (c.role == LanClient::Flaps)
            continue;
        for (int i = 0; i < m_book.size(); ++i)
            if (m_book.line(i).writer != c.writer
                && (std::size_t(i) >= c.got.size() || c.got[std::size_t(i)] == 0))
                return false;
    }
    return true;
}

// Switches the flapper between connected and closed. The count rises only on connecting, so a
// departure is recorded under the same number as the arrival before it.
void LanClients::flap(std::int64_t now)
{
    LanClient &f = m_clients.back();
    if (f.fd.valid()) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, f.fd.get(), nullptr);
        peer::closeOrderly(f.fd);
        m_changes.push_back({ now, false, f.connections });
    } else {
        if (!connectClient(f))
            fail("connect the flapper");
        m_changes.push_back({ now, true, f.connections });
    }
}

int LanClients::run()
{
    if (!setUp())
        return 2;
    for (LanClient &c : m_clients)
        if (c.role != LanClient::Flaps && !connectClient(c)) {
            fail("connect " + c.nick);
            return 2;
        }
    const std::int64_t joinEnd = nowNs() + std::int64_t(m_s.joinTimeout * Sec);
    while (!everyoneListed()) {
        if (nowNs() >= joinEnd) {
            std::fprintf(stderr, "lan_clients: the clients were never all listed\n");
            for (const LanClient &c : m_clients)
                std::fprintf(stderr, "  %s: %s, %zu bytes read, a list of %zu names\n",
                    c.nick.c_str(),
                    !c.fd.valid()      ? "closed"
                        : c.connecting ? "connecting"
                                       : "connected",
                    c.read.size(), c.list.size());
            return 3;
        }
        pump(joinEnd);
    }
    // joinEnd less the timeout is the moment the waiting began.
    std::printf(
        "joined_s=%.3f\n", double(nowNs() - (joinEnd - std::int64_t(m_s.joinTimeout * Sec))) / Sec);
    // What the join sent has gone before the phase starts.
    const std::int64_t settleEnd = nowNs() + Sec;
    while (nowNs() < settleEnd)
        pump(settleEnd);

    std::vector<PlannedLine> plan = planLines(m_s);
    std::vector<int> nextId(m_clients.size(), 0);
    m_phaseStartNs = nowNs();
    std::size_t due = 0;
    // -1 means no flap is due any more; with churn the first is due at once.
    std::int64_t nextFlap = m_s.kind == "churn" ? m_phaseStartNs : -1;
    const std::int64_t churnEnd = m_phaseStartNs + std::int64_t(m_s.seconds * Sec);
    for (;;) {
        const std::int64_t now = nowNs();
        // Sends every line whose time has come, so a late pass catches up. An entry at 0.5 is due
        // 500,000,000 ns after the phase start.
        while (due < plan.size() && m_phaseStartNs + std::int64_t(plan[due].at * Sec) <= now) {
            const PlannedLine &p = plan[due++];
            LanClient &c = m_clients[std::size_t(p.writer)];
            const int index = m_book.add(p.writer, nextId[std::size_t(p.writer)]++, p.bytes);
            // Stamped before send(), so the time is not later than the first byte given to the
            // kernel.
            m_book.line(index).sentNs = nowNs();
            send(c, m_book.line(index).text);
            ++m_sentLines;
        }
        if (nextFlap >= 0 && now >= nextFlap) {
            // Churn ends only with the flapper gone: if it is still connected at churnEnd, one
            // more flap closes it first.
            if (now >= churnEnd && !m_clients.back().fd.valid()) {
                nextFlap = -1;
            } else {
                flap(now);
                // Counted from the planned time and not from now, so delays do not add up. With
                // flapUp 2 and flapDown 1 it joins at 0, leaves at 2 and joins again at 3.
                nextFlap += std::int64_t(
                    (m_clients.back().fd.valid() ? m_s.flapUp : m_s.flapDown) * Sec);
            }
        }
        if (due == plan.size() && nextFlap < 0)
            break;
        // Sleeps until the next line or flap, whichever is sooner, and at most 50 ms.
        std::int64_t until = now + 50 * Ms;
        if (due < plan.size())
            until = std::min(until, m_phaseStartNs + std::int64_t(plan[due].at * Sec));
        if (nextFlap >= 0)
            until = std::min(until, nextFlap);
        pump(until);
    }
    m_phaseEndNs = nowNs();
    // Until every line has reached every client, and (churn) for the lists to settle.
    const std::int64_t drainEnd = nowNs() + std::int64_t(m_s.drain * Sec);
    // With churn the whole drain time is used, since delivery of every line does not show that the
    // lists have settled.
    while (nowNs() < drainEnd && (m_s.kind == "churn" || !everyLineDelivered()))
        pump(drainEnd);
    // What the wire still carries reaches the captures.
    const std::int64_t lastEnd = nowNs() + 300 * Ms;
    while (nowNs() < lastEnd)
        pump(lastEnd);
    // Takes what is still waiting in the captures before the report reads the flows.
    for (std::size_t i = 0; i < m_captures.size(); ++i)
        readCapture(i);

    Report report(m_s, m_book, m_clients, m_toClient, m_toHost, m_flowClient, m_changes);
    report.setPhase(m_phaseStartNs, m_phaseEndNs);
    unsigned drops = 0;
    for (auto &cap : m_captures)
        drops += cap->drops();
    report.setCaptureDrops(drops);
    report.print();
    return 0;
}

} // namespace lan
