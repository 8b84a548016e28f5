// The clients of the churn test, in a process of their own, with plain POSIX sockets:
//
//   churn_clients PORT HOSTNAME
//
// Eight stayers are there from start to end: they answer every nickname request and
// chat, one line at a time with a unique mark. One stalled client never reads. Then
// 291 more come and go one after another: polite ones and ones that break off with a
// reset (both answer requests), ones that send texts of no kind, ones that send half a
// text, one that floods the chat with a few megabytes, and a hostile one that forges a
// line break, sends a 512 KiB line without spaces and then unasked nickname answers every
// 60 ms. The last one says a last line and leaves at once.
//
// Standard output, one line each: "ready" once the stayers are listed, "progress N"
// every 50 comers, "stopped" once the last of them is gone. On "report" from standard
// input it waits a little for the stayers' lists and prints the figures ("clients",
// "lines SENT DELIVERED EXPECTED", "missing", "lists ok", "list sN HEX", "stalled
// dropped"), then "done".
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
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int Stayers = 8;
constexpr int Comers = 291;
constexpr auto ComerInterval = milliseconds(130);
// A stayer's lines are this far apart; one sent while no request comes is this far from
// its last text of any kind, so that two of them never meet in one poll of the host.
constexpr auto LineGap = milliseconds(1200);
// The host's kernel takes a few megabytes for the stalled client before its own queue
// (4 MiB at most) begins to fill.
constexpr std::size_t FloodBytes = 10 * 1024 * 1024;
constexpr std::size_t FloodChunk = 64 * 1024; // per FloodInterval, so the host shows it in parts
constexpr auto FloodInterval = milliseconds(100);

enum class Kind { Stayer, Stalled, Polite, Reset, Garbage, Half, Flood, Hostile, Goodbye };

struct Client
{
    Kind kind = Kind::Polite;
    std::string name;
    peer::Fd fd;
    bool connecting = true;
    Clock::time_point leaveAt {};
    Clock::time_point lastSend {};
    Clock::time_point lastLine {};
    int stayer = -1; // a stayer's number
    Clock::time_point nextStep {};
    int step = 0;
    std::string out; // bytes the kernel has not taken yet
    std::string tail; // the end of the last read, for marks cut in two
    std::string lastList;
    std::set<std::pair<int, int>> marks; // (stayer, line) seen
    std::size_t flooded = 0;
    bool gone = false;
};

Clock::time_point now()
{
    return Clock::now();
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "churn_clients: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// A non-blocking connect to 127.0.0.1:port; the receive buffer set first when asked.
peer::Fd startConnect(unsigned short port, int receiveBuffer = 0)
{
    peer::Fd fd = peer::connectLoopback(
        port, { .nonBlocking = true, .noDelay = true, .receiveBuffer = receiveBuffer });
    if (!fd.valid())
        die("connect");
    return fd;
}

std::string chatLine(const std::string &nick, const std::string &text)
{
    return peer::lineText(peer::chatLine("12:00:00", nick, text));
}

std::string mark(int stayer, int line)
{
    return "<L:" + std::to_string(stayer) + ":" + std::to_string(line) + ">";
}

class Churn
{
public:
    Churn(unsigned short port, std::string hostName)
        : m_port(port)
        , m_hostName(std::move(hostName))
    { }

    int run();

private:
    void add(Kind kind, const std::string &name, int receiveBuffer = 0);
    void pump(milliseconds timeout);
    void onReadable(Client &c);
    void onText(Client &c, const std::string &text);
    void send(Client &c, const std::string &bytes);
    void flushOut(Client &c);
    void leave(Client &c, bool reset);
    bool lineDue(const Client &c) const;
    void sendLine(Client &c);
    void act(Client &c, int index);
    bool listsEveryone(const std::string &list) const;
    bool stayersListed() const;
    void report();

    unsigned short m_port;
    std::string m_hostName;
    std::vector<Client> m_clients;
    bool m_chatting = false;
    std::vector<int> m_linesSent = std::vector<int>(Stayers, 0);
    bool m_reportAsked = false;
    bool m_inputClosed = false;
};

void Churn::add(Kind kind, const std::string &name, int receiveBuffer)
{
    Client c;
    c.kind = kind;
    c.name = name;
    c.fd = startConnect(m_port, receiveBuffer);
    c.nextStep = now();
    m_clients.push_back(std::move(c));
}

void Churn::send(Client &c, const std::string &bytes)
{
    c.out += bytes;
    c.lastSend = now();
    flushOut(c);
}

void Churn::flushOut(Client &c)
{
    while (!c.gone && !c.connecting && !c.out.empty()) {
        const std::ptrdiff_t n = peer::sendSome(c.fd.get(), c.out);
        if (n > 0) {
            c.out.erase(0, std::size_t(n));
        } else if (n == 0) {
            return;
        } else {
            // The host broke this one off; for a stayer that is a finding of the test.
            if (c.kind == Kind::Stayer)
                say("lost " + c.name);
            leave(c, false);
            return;
        }
    }
}

bool Churn::lineDue(const Client &c) const
{
    return m_chatting && now() - c.lastLine >= LineGap;
}

void Churn::sendLine(Client &c)
{
    const int line = m_linesSent[std::size_t(c.stayer)]++;
    send(c, chatLine(c.name, mark(c.stayer, line) + " hello from " + c.name + "."));
    c.lastLine = c.lastSend;
}

void Churn::leave(Client &c, bool reset)
{
    if (c.gone)
        return;
    if (reset)
        peer::closeReset(c.fd);
    else
        peer::closeOrderly(c.fd);
    c.gone = true;
}

void Churn::onText(Client &c, const std::string &text)
{
    // Like the program, a read is one text. The host asks right after relaying the lines
    // of its tick, so a request may also end a read; no line of this test ends in "1".
    const bool answers = c.kind == Kind::Stayer || c.kind == Kind::Polite || c.kind == Kind::Reset;
    if (answers && !text.empty()
        && (peer::startsWithNickRequest(text) || text.back() == peer::NickKind)) {
        // The host has just polled; whatever goes now is read at its next poll alone. While
        // the chat goes on a stayer uses that for its line rather than its answer: two texts
        // would meet there, and the round is unfinished anyway while clients come and go.
        if (c.kind == Kind::Stayer && lineDue(c))
            sendLine(c);
        else
            send(c, peer::nickAnswer(c.name));
    }
    if (c.kind != Kind::Stayer)
        return;
    if (!text.empty() && text[0] == peer::ListKind) {
        const std::size_t last = text.rfind(peer::NameSeparator);
        c.lastList = last == std::string::npos ? "2" : text.substr(0, last + 1);
    }
    const std::string scan = c.tail + text;
    for (std::size_t at = scan.find("<L:"); at != std::string::npos;
         at = scan.find("<L:", at + 1)) {
        int stayer = -1;
        int line = -1;
        if (std::sscanf(scan.c_str() + at, "<L:%d:%d>", &stayer, &line) == 2)
            c.marks.insert({ stayer, line });
    }
    c.tail = scan.substr(scan.size() - std::min<std::size_t>(scan.size(), 24));
}

void Churn::onReadable(Client &c)
{
    char buffer[65536];
    for (;;) {
        const peer::Received got = peer::receiveSome(c.fd.get(), buffer, sizeof buffer);
        if (got.status == peer::Received::Data) {
            onText(c, std::string(buffer, got.size));
            if (c.gone)
                return;
            continue;
        }
        if (got.status == peer::Received::Nothing)
            return;
        if (c.kind == Kind::Stayer)
            say("lost " + c.name);
        leave(c, false);
        return;
    }
}

// The comers' own doings, step by step.
void Churn::act(Client &c, int index)
{
    const auto t = now();
    if (c.gone || c.connecting || t < c.nextStep)
        return;
    switch (c.kind) {
    case Kind::Stayer:
        if (lineDue(c) && t - c.lastSend >= LineGap)
            sendLine(c);
        return;
    case Kind::Stalled:
        return;
    case Kind::Polite:
    case Kind::Reset:
        if (t >= c.leaveAt)
            leave(c, c.kind == Kind::Reset);
        return;
    case Kind::Garbage: {
        static const std::vector<std::string> garbage = {
            "x",
            std::string("\0abc", 4),
            "9kind",
            "3",
            "7\x98\x98",
            "A",
            "-1",
            "\xff\xfe",
            "2Fake\x98List\x98",
            " 0",
            "$1",
            std::string("1\0name", 6),
            "\x98",
        };
        if (t >= c.leaveAt) {
            leave(c, index % 2 == 0);
            return;
        }
        send(c, garbage[std::size_t(index + c.step) % garbage.size()]);
        ++c.step;
        c.nextStep = t + milliseconds(300);
        return;
    }
    case Kind::Half: {
        const std::string whole = chatLine(c.name, "a text cut in two halves");
        if (c.step == 0) {
            send(c, whole.substr(0, whole.size() / 2));
            c.step = 1;
            c.nextStep = t + milliseconds(400);
        } else if (c.step == 1 && index % 3 != 0) {
            send(c, whole.substr(whole.size() / 2));
            c.step = 2;
        } else if (t >= c.leaveAt) {
            leave(c, index % 2 == 0);
        }
        return;
    }
    case Kind::Hostile:
        if (!c.out.empty())
            return;
        if (t >= c.leaveAt) {
            leave(c, false);
        } else if (c.step == 0) {
            send(c, chatLine(c.name, "hi\r\n[12:00:01]  forged"));
            c.nextStep = t + milliseconds(300);
        } else if (c.step == 1) {
            send(c, chatLine(c.name, std::string(512 * 1024, 'x')));
            c.nextStep = t + milliseconds(700);
        } else {
            send(c, peer::nickAnswer(c.name + "_" + std::to_string(c.step)));
            c.nextStep = t + milliseconds(60);
        }
        ++c.step;
        return;
    case Kind::Goodbye:
        // A last line and gone at once: the host still holds the line when it learns of
        // the leave.
        send(c, chatLine(c.name, "bye"));
        leave(c, false);
        return;
    case Kind::Flood: {
        if (c.flooded >= FloodBytes) {
            if (c.out.empty())
                leave(c, false);
            return;
        }
        if (!c.out.empty())
            return;
        std::string chunk;
        while (chunk.size() < FloodChunk && c.flooded + chunk.size() < FloodBytes)
            chunk += chatLine(c.name, std::string(1000, 'x'));
        c.flooded += chunk.size();
        send(c, chunk);
        c.nextStep = t + FloodInterval;
        return;
    }
    }
}

void Churn::pump(milliseconds timeout)
{
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    if (!m_inputClosed)
        fds.push_back({ STDIN_FILENO, POLLIN, 0 });
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        Client &c = m_clients[i];
        if (c.gone)
            continue;
        short events = 0;
        if (c.connecting || !c.out.empty())
            events |= POLLOUT;
        if (!c.connecting && c.kind != Kind::Stalled)
            events |= POLLIN;
        if (events == 0)
            continue;
        fds.push_back({ c.fd.get(), events, 0 });
        owners.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), int(timeout.count())) < 0 && errno != EINTR)
        die("poll");
    std::size_t first = 0;
    if (!m_inputClosed) {
        first = 1;
        if (fds[0].revents) {
            char command[64];
            const ssize_t n = ::read(STDIN_FILENO, command, sizeof command);
            if (n <= 0)
                m_inputClosed = true;
            else if (std::string(command, std::size_t(n)).find("report") != std::string::npos)
                m_reportAsked = true;
        }
    }
    for (std::size_t k = first; k < fds.size(); ++k) {
        Client &c = m_clients[owners[k - first]];
        if (c.gone || fds[k].revents == 0)
            continue;
        if (c.connecting) {
            const int error = peer::connectError(c.fd.get());
            if (error != 0) {
                errno = error;
                die("connect to the host");
            }
            c.connecting = false;
            flushOut(c);
            continue;
        }
        if (fds[k].revents & (POLLIN | POLLHUP | POLLERR))
            onReadable(c);
        if (!c.gone && (fds[k].revents & POLLOUT))
            flushOut(c);
    }
    for (std::size_t i = 0; i < m_clients.size(); ++i)
        act(m_clients[i], int(i));
}

// Host first, then the stayers in the host's order of connection, which this side
// cannot know: compared as a set.
bool Churn::listsEveryone(const std::string &list) const
{
    const std::vector<std::string_view> listed = peer::listNames(list);
    if (listed.empty() || listed.front() != m_hostName)
        return false;
    const std::multiset<std::string_view> names(listed.begin() + 1, listed.end());
    std::multiset<std::string_view> stayers;
    for (int s = 0; s < Stayers; ++s)
        stayers.insert(m_clients[std::size_t(s)].name);
    return names == stayers;
}

bool Churn::stayersListed() const
{
    for (int s = 0; s < Stayers; ++s)
        if (!listsEveryone(m_clients[std::size_t(s)].lastList))
            return false;
    return true;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char digits[4];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

void Churn::report()
{
    const auto deadline = now() + milliseconds(5000);
    while (!stayersListed() && now() < deadline)
        pump(milliseconds(20));

    say("clients " + std::to_string(m_clients.size()));
    int sent = 0;
    int delivered = 0;
    int expected = 0;
    int missingShown = 0;
    for (int from = 0; from < Stayers; ++from) {
        sent += m_linesSent[std::size_t(from)];
        for (int to = 0; to < Stayers; ++to) {
            if (to == from)
                continue;
            for (int line = 0; line < m_linesSent[std::size_t(from)]; ++line) {
                ++expected;
                if (m_clients[std::size_t(to)].marks.count({ from, line })) {
                    ++delivered;
                } else if (missingShown++ < 20) {
                    say("missing " + mark(from, line) + " at s" + std::to_string(to));
                }
            }
        }
    }
    say("lines " + std::to_string(sent) + " " + std::to_string(delivered) + " "
        + std::to_string(expected));
    say(stayersListed() ? "lists ok" : "lists wrong");
    for (int s = 0; s < Stayers; ++s)
        say("list s" + std::to_string(s) + " " + hex(m_clients[std::size_t(s)].lastList));

    // The stalled client learns that the host dropped it once it reads what was sent.
    Client &stalled = m_clients[Stayers];
    bool dropped = false;
    const auto readDeadline = now() + milliseconds(5000);
    char buffer[65536];
    while (!dropped && now() < readDeadline) {
        peer::isReadable(stalled.fd.get(), 50);
        dropped = peer::receiveSome(stalled.fd.get(), buffer, sizeof buffer).status
            == peer::Received::Closed;
    }
    say(dropped ? "stalled dropped" : "stalled open");
    say("done");
}

int Churn::run()
{
    for (int s = 0; s < Stayers; ++s) {
        add(Kind::Stayer, "s" + std::to_string(s));
        m_clients.back().stayer = s;
    }
    // A tiny window, so the host's queue for it fills and passes its limit early.
    add(Kind::Stalled, "stalled", 4096);
    // Every stayer asked and answered once (the list itself does not go out while the
    // stalled client, which never answers, is there).
    const auto setupDeadline = now() + milliseconds(30000);
    for (;;) {
        bool answered = true;
        for (int s = 0; s < Stayers; ++s)
            answered = answered && m_clients[std::size_t(s)].lastSend != Clock::time_point {};
        if (answered)
            break;
        if (now() >= setupDeadline) {
            errno = ETIMEDOUT;
            die("the stayers were never asked for their nicknames");
        }
        pump(milliseconds(20));
    }
    say("ready");

    m_chatting = true;
    const auto start = now();
    int started = 0;
    static const Kind cycle[] = { Kind::Polite, Kind::Reset, Kind::Garbage, Kind::Half };
    while (started < Comers) {
        if (now() >= start + started * ComerInterval) {
            const Kind kind = started == 10 ? Kind::Flood
                : started == 20             ? Kind::Hostile
                : started == Comers - 1     ? Kind::Goodbye
                                            : cycle[started % 4];
            add(kind, "c" + std::to_string(started));
            Client &c = m_clients.back();
            c.leaveAt = now() + milliseconds(300 + (started * 7919) % 2200);
            ++started;
            if (started % 50 == 0)
                say("progress " + std::to_string(started));
            // The stayers fall silent a while before the last comers leave.
            if (started >= Comers - 25)
                m_chatting = false;
        }
        pump(milliseconds(10));
    }
    for (;;) {
        bool anyLeft = false;
        for (std::size_t i = Stayers + 1; i < m_clients.size(); ++i)
            anyLeft = anyLeft || !m_clients[i].gone;
        if (!anyLeft)
            break;
        pump(milliseconds(10));
    }
    say("stopped");

    while (!m_reportAsked && !m_inputClosed)
        pump(milliseconds(20));
    if (m_reportAsked)
        report();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: churn_clients PORT HOSTNAME\n");
        return 2;
    }
    Churn churn(static_cast<unsigned short>(std::atoi(argv[1])), argv[2]);
    return churn.run();
}
