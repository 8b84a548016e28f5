// Clients that chat with a host, in a process of their own, with plain POSIX sockets,
// so that their reads are not held up by the host's thread:
//
//   chatting_clients PORT HOSTNAME CLIENTS WRITERS LINES INTERVAL_MS JITTER_MS
//
// CLIENTS clients ("c0", "c1", ...) join and answer every nickname request. Once each
// holds the complete list, the first WRITERS of them send LINES lines each, one every
// INTERVAL_MS, writer w shifted by w * INTERVAL_MS / WRITERS and each line by up to
// 2 * JITTER_MS more. Every client reads as bytes arrive, and every read must be
// exactly one text: a request, a list of the known names, or one whole line of the
// chat. Lines carry a mark "<L:writer:line>" from which the receiver knows the whole
// text.
//
// Standard output, one line each: "ready" once every client is listed; at the end
// "reads N", "bad HEX" for each of the first reads that were not one text, "lines SENT
// DELIVERED EXPECTED", "missing MARK at cN" for the first lines that never came,
// then "done". Exits 0 after the report, 3 when the clients were never all listed.
#include "peer/ChatText.h"
#include "peer/Loopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto SetupTime = milliseconds(30000);
// After the last line, how long its deliveries may take.
constexpr auto SettleTime = milliseconds(5000);
constexpr int ShownBadReads = 10;

struct Client
{
    std::string name;
    peer::Fd fd;
    bool connecting = true;
    std::string out;
    std::string lastList;
    std::set<std::pair<int, int>> marks; // (writer, line) received
};

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void die(const std::string &what, int code = 2)
{
    std::fprintf(stderr, "chatting_clients: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(code);
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char digits[4];
    for (unsigned char b : bytes.substr(0, 200)) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::string mark(int writer, int line)
{
    return "<L:" + std::to_string(writer) + ":" + std::to_string(line) + ">";
}

std::string lineText(int writer, int line)
{
    return peer::lineText(peer::chatLine(
        "12:00:00", "c" + std::to_string(writer), mark(writer, line) + " says hello"));
}

class Chatting
{
public:
    Chatting(unsigned short port, std::string hostName, int clients, int writers, int lines,
        int intervalMs, int jitterMs);
    int run();

private:
    Clock::time_point dueAt(int writer, int line) const;
    void pump(Clock::time_point until);
    void onRead(Client &c, const std::string &read);
    bool isList(const std::string &read) const;
    bool everyoneListed() const;
    void send(Client &c, const std::string &bytes);
    void bad(const std::string &read);
    int delivered() const;
    void report();

    unsigned short m_port;
    std::string m_hostName;
    int m_writers;
    int m_lines;
    milliseconds m_interval;
    milliseconds m_jitter;
    std::vector<Client> m_clients;
    Clock::time_point m_chatStart {};
    int m_reads = 0;
    std::vector<std::string> m_bad;
};

Chatting::Chatting(unsigned short port, std::string hostName, int clients, int writers, int lines,
    int intervalMs, int jitterMs)
    : m_port(port)
    , m_hostName(std::move(hostName))
    , m_writers(writers)
    , m_lines(lines)
    , m_interval(intervalMs)
    , m_jitter(jitterMs)
    , m_clients(std::size_t(clients))
{ }

Clock::time_point Chatting::dueAt(int writer, int line) const
{
    // A fixed spread, so every run meets the same timing.
    const auto spread = milliseconds(
        unsigned(writer * 7919 + line * 104729) % unsigned(2 * m_jitter.count() + 1));
    return m_chatStart + line * m_interval + writer * m_interval / m_writers + spread;
}

void Chatting::send(Client &c, const std::string &bytes)
{
    c.out += bytes;
    while (!c.connecting && !c.out.empty()) {
        const std::ptrdiff_t n = peer::sendSome(c.fd.get(), c.out);
        if (n < 0)
            die("send from " + c.name);
        if (n == 0)
            return;
        c.out.erase(0, std::size_t(n));
    }
}

void Chatting::bad(const std::string &read)
{
    if (int(m_bad.size()) < ShownBadReads)
        m_bad.push_back(read);
}

bool Chatting::isList(const std::string &read) const
{
    if (read.empty() || read.back() != peer::NameSeparator)
        return false;
    const std::vector<std::string_view> names = peer::listNames(read);
    return !names.empty() && std::all_of(names.begin(), names.end(), [this](std::string_view n) {
        return n == m_hostName
            || std::any_of(
                m_clients.begin(), m_clients.end(), [n](const Client &c) { return c.name == n; });
    });
}

void Chatting::onRead(Client &c, const std::string &read)
{
    ++m_reads;
    if (read == std::string(1, peer::NickKind)) {
        send(c, peer::nickAnswer(c.name));
        return;
    }
    if (read.front() == peer::ListKind) {
        if (!isList(read))
            bad(read);
        else
            c.lastList = read;
        return;
    }
    int writer = -1;
    int line = -1;
    const std::size_t at = read.find("<L:");
    if (at == std::string::npos || std::sscanf(read.c_str() + at, "<L:%d:%d>", &writer, &line) != 2
        || read != lineText(writer, line) || !c.marks.insert({ writer, line }).second)
        bad(read);
}

bool Chatting::everyoneListed() const
{
    std::multiset<std::string_view> all;
    for (const Client &c : m_clients)
        all.insert(c.name);
    for (const Client &c : m_clients) {
        const std::vector<std::string_view> names = peer::listNames(c.lastList);
        if (names.empty() || names.front() != m_hostName
            || std::multiset<std::string_view>(names.begin() + 1, names.end()) != all)
            return false;
    }
    return true;
}

void Chatting::pump(Clock::time_point until)
{
    std::vector<pollfd> fds;
    for (const Client &c : m_clients) {
        const short events = c.connecting ? POLLOUT : c.out.empty() ? POLLIN : POLLIN | POLLOUT;
        fds.push_back({ c.fd.get(), events, 0 });
    }
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (::poll(fds.data(), fds.size(), int(std::max<long long>(0, left.count()))) < 0
        && errno != EINTR)
        die("poll");
    char buffer[65536];
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Client &c = m_clients[i];
        if (fds[i].revents == 0)
            continue;
        if (c.connecting) {
            if (const int error = peer::connectError(c.fd.get())) {
                errno = error;
                die("connect to the host");
            }
            c.connecting = false;
            send(c, {});
            continue;
        }
        if (fds[i].revents & POLLOUT)
            send(c, {});
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // One read, taken as one text, as the program takes it.
        const peer::Received got = peer::receiveSome(c.fd.get(), buffer, sizeof buffer);
        if (got.status == peer::Received::Data)
            onRead(c, std::string(buffer, got.size));
        else if (got.status == peer::Received::Closed)
            die("the host closed " + c.name);
    }
}

int Chatting::delivered() const
{
    int count = 0;
    for (const Client &c : m_clients)
        count += int(c.marks.size());
    return count;
}

void Chatting::report()
{
    const int clients = int(m_clients.size());
    const int sent = m_writers * m_lines;
    const int expected = sent * (clients - 1);
    say("reads " + std::to_string(m_reads));
    for (const std::string &read : m_bad)
        say("bad " + hex(read));
    say("lines " + std::to_string(sent) + " " + std::to_string(delivered()) + " "
        + std::to_string(expected));
    int shown = 0;
    for (int w = 0; w < m_writers; ++w)
        for (int line = 0; line < m_lines; ++line)
            for (int to = 0; to < clients && shown < ShownBadReads; ++to)
                if (to != w && !m_clients[std::size_t(to)].marks.count({ w, line })) {
                    say("missing " + mark(w, line) + " at c" + std::to_string(to));
                    ++shown;
                }
    say("done");
}

int Chatting::run()
{
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        m_clients[i].name = "c" + std::to_string(i);
        m_clients[i].fd = peer::connectLoopback(m_port, { .nonBlocking = true, .noDelay = true });
        if (!m_clients[i].fd.valid())
            die("connect");
    }
    const auto setupEnd = Clock::now() + SetupTime;
    while (!everyoneListed()) {
        if (Clock::now() >= setupEnd)
            die("the clients were never all listed", 3);
        pump(std::min(setupEnd, Clock::now() + milliseconds(50)));
    }
    say("ready");

    m_chatStart = Clock::now();
    struct Line
    {
        Clock::time_point at;
        int writer;
        int line;
    };
    std::vector<Line> lines;
    for (int w = 0; w < m_writers; ++w)
        for (int line = 0; line < m_lines; ++line)
            lines.push_back({ dueAt(w, line), w, line });
    std::sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.at < b.at; });
    for (const Line &line : lines) {
        while (Clock::now() < line.at)
            pump(line.at);
        send(m_clients[std::size_t(line.writer)], lineText(line.writer, line.line));
    }
    const int expected = m_writers * m_lines * (int(m_clients.size()) - 1);
    const auto settleEnd = Clock::now() + SettleTime;
    while (delivered() < expected && Clock::now() < settleEnd)
        pump(std::min(settleEnd, Clock::now() + milliseconds(50)));
    report();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr,
            "usage: chatting_clients PORT HOSTNAME CLIENTS WRITERS LINES INTERVAL_MS JITTER_MS\n");
        return 2;
    }
    const int clients = std::atoi(argv[3]);
    const int writers = std::atoi(argv[4]);
    if (clients < 2 || writers < 1 || writers > clients)
        return 2;
    Chatting chatting(static_cast<unsigned short>(std::atoi(argv[1])), argv[2], clients, writers,
        std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
    return chatting.run();
}
