// Hostile peers for the hostile-input tests, in a process of their own, with plain
// POSIX sockets, so that neither their memory nor their descriptors count as the host's:
//
//   hostile_peers PORT MODE COUNT BYTES SECONDS
//
//   nondigit   COUNT clients each send a text of no kind every 20 ms
//   resets     waves of COUNT clients that connect, are asked, and reset
//   line       one client sends one chat line of BYTES without a space
//   nick       one client answers with a nickname of BYTES
//   nickreply  one client answers every nickname request with a nickname of BYTES
//   stream     one client sends BYTES per second of spaceless chat lines
//   answers    COUNT clients each send a new 200-byte nickname every 50 ms, unasked
//   nonreaders COUNT clients that never read, and one that sends a spaceless line of
//              BYTES every 600 ms
//   listhost   (PORT ignored) hosts: the one client that joins gets a user list of BYTES,
//              then a chat line "<M:n>" every 600 ms
//   garbagehost (PORT ignored) hosts: texts of no kind every 20 ms, and every 600 ms a
//              chat line "<M:n>"
//
// Standard output: "port P" (the hosts), "ready" once every client is connected (or the
// one client joined), "sent" once a one-off text is out, "done" at the end. It ends
// SECONDS after "ready", or at once when its standard input closes.
#include "peer/ChatText.h"
#include "peer/Loopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "hostile_peers: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

struct Options
{
    unsigned short port = 0;
    std::string mode;
    int count = 1;
    std::size_t bytes = 0;
    int seconds = 10;
};

class Peers
{
public:
    explicit Peers(Options options)
        : m_o(std::move(options))
        , m_end(Clock::now() + std::chrono::seconds(m_o.seconds))
    { }

    int run();

private:
    // Says so; the time runs from here.
    void ready()
    {
        say("ready");
        m_end = Clock::now() + std::chrono::seconds(m_o.seconds);
    }
    bool over() const { return m_stdinClosed || Clock::now() >= m_end; }
    // Waits up to `timeout` for standard input or any readable socket, reading and
    // dropping what the readers' sockets hold.
    void pump(milliseconds timeout, const std::vector<peer::Fd> &readers);
    peer::Fd join(int receiveBuffer = 0);
    // Writes all of `bytes`, reading what comes meanwhile; false when the far end is gone.
    bool sendWhole(const peer::Fd &fd, const std::string &bytes);
    std::string spaceless(std::size_t bytes, char fill) const;

    void nonDigit();
    void resets();
    void oneText(const std::string &text);
    void nickReplies(const std::string &answer);
    void stream();
    void answers();
    void nonReaders();
    void hostile(bool list);

    Options m_o;
    Clock::time_point m_end;
    bool m_stdinClosed = false;
};

void Peers::pump(milliseconds timeout, const std::vector<peer::Fd> &readers)
{
    std::vector<pollfd> fds;
    fds.push_back({ STDIN_FILENO, short(m_stdinClosed ? 0 : POLLIN), 0 });
    for (const peer::Fd &fd : readers)
        fds.push_back({ fd.get(), POLLIN, 0 });
    if (::poll(fds.data(), fds.size(), int(timeout.count())) < 0 && errno != EINTR)
        die("poll");
    if (fds[0].revents) {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            m_stdinClosed = true;
    }
    for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents)
            peer::drain(fds[i].fd);
}

peer::Fd Peers::join(int receiveBuffer)
{
    peer::Fd fd
        = peer::connectLoopback(m_o.port, { .noDelay = true, .receiveBuffer = receiveBuffer });
    if (!fd.valid())
        die("connect");
    peer::setNonBlocking(fd.get());
    return fd;
}

bool Peers::sendWhole(const peer::Fd &fd, const std::string &bytes)
{
    std::string_view rest(bytes);
    while (!rest.empty() && !m_stdinClosed) {
        const std::ptrdiff_t n = peer::sendSome(fd.get(), rest);
        if (n < 0)
            return false;
        rest.remove_prefix(std::size_t(n));
        if (n == 0) {
            pollfd p { fd.get(), POLLOUT | POLLIN, 0 };
            ::poll(&p, 1, 100);
            if (p.revents & POLLIN)
                peer::drain(fd.get());
        }
    }
    return rest.empty();
}

std::string Peers::spaceless(std::size_t bytes, char fill) const
{
    return peer::lineText(peer::chatLine("12:00:00", "F", std::string(bytes, fill)));
}

void Peers::nonDigit()
{
    static const char *const texts[] = { "x", "A", "-1", "$1", "\xff\xfe", " 0", "\x98", "z9" };
    std::vector<peer::Fd> clients;
    for (int i = 0; i < m_o.count; ++i)
        clients.push_back(join());
    ready();
    for (unsigned step = 0; !over(); ++step) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            peer::sendSome(clients[i].get(), texts[(step + i) % std::size(texts)]);
        pump(milliseconds(20), clients);
    }
}

void Peers::resets()
{
    bool first = true;
    while (!over()) {
        std::vector<peer::Fd> clients;
        for (int i = 0; i < m_o.count; ++i)
            clients.push_back(join());
        if (std::exchange(first, false))
            ready();
        // Each is asked for its nickname at the host's next poll.
        const auto asked = Clock::now() + milliseconds(1500);
        for (auto &c : clients)
            while (!peer::isReadable(c.get(), 10) && Clock::now() < asked && !over())
                pump(milliseconds(0), {});
        for (auto &c : clients)
            peer::closeReset(c);
        pump(milliseconds(100), {});
    }
}

void Peers::oneText(const std::string &text)
{
    std::vector<peer::Fd> clients;
    clients.push_back(join());
    ready();
    if (!sendWhole(clients[0], text))
        die("the host broke off");
    say("sent");
    // A while longer, so that the host is seen taking it and after it.
    const auto until = std::min(m_end, Clock::now() + milliseconds(4000));
    while (!over() && Clock::now() < until)
        pump(milliseconds(100), clients);
}

void Peers::nickReplies(const std::string &answer)
{
    std::vector<peer::Fd> clients;
    clients.push_back(join());
    ready();
    while (!over()) {
        pollfd p { clients[0].get(), POLLIN, 0 };
        if (::poll(&p, 1, 100) > 0 && peer::startsWithNickRequest(peer::drain(p.fd))) {
            if (!sendWhole(clients[0], answer))
                die("the host broke off");
            say("sent");
        }
        pump(milliseconds(0), {});
    }
}

void Peers::stream()
{
    std::vector<peer::Fd> clients;
    clients.push_back(join());
    ready();
    // A line every 600 ms, the least gap between two texts of a client.
    const std::string line = spaceless(m_o.bytes * 6 / 10, 's');
    while (!over()) {
        const auto next = Clock::now() + milliseconds(600);
        if (!sendWhole(clients[0], line))
            die("the host broke off");
        while (Clock::now() < next && !over())
            pump(milliseconds(10), clients);
    }
}

void Peers::answers()
{
    std::vector<peer::Fd> clients;
    for (int i = 0; i < m_o.count; ++i)
        clients.push_back(join());
    ready();
    for (unsigned step = 0; !over(); ++step) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            std::string nick = "n" + std::to_string(i) + "_" + std::to_string(step) + "_";
            nick.resize(200, 'a');
            peer::sendSome(clients[i].get(), peer::nickAnswer(nick));
        }
        pump(milliseconds(50), clients);
    }
}

void Peers::nonReaders()
{
    std::vector<peer::Fd> silent;
    for (int i = 0; i < m_o.count; ++i)
        silent.push_back(join(4096));
    std::vector<peer::Fd> feeder;
    feeder.push_back(join());
    ready();
    const std::string line = spaceless(m_o.bytes, 'f');
    while (!over()) {
        const auto next = Clock::now() + milliseconds(600);
        if (!sendWhole(feeder[0], line))
            die("the host broke off the feeder");
        while (Clock::now() < next && !over())
            pump(milliseconds(10), feeder);
    }
    for (auto &s : silent)
        peer::closeReset(s);
}

void Peers::hostile(bool list)
{
    peer::Fd listener = peer::listenLoopback(4);
    if (!listener.valid())
        die("listen");
    say("port " + std::to_string(peer::localPort(listener.get())));
    while (!peer::isReadable(listener.get(), 100))
        if (over())
            return;
    std::vector<peer::Fd> client;
    client.push_back(peer::acceptOne(listener.get(), { .nonBlocking = true, .noDelay = true }));
    if (!client[0].valid())
        die("accept");
    ready();
    if (list) {
        std::string names(1, peer::ListKind);
        for (int i = 0; names.size() < m_o.bytes; ++i)
            names += "n" + std::to_string(i) + peer::NameSeparator;
        if (!sendWhole(client[0], names))
            die("the client broke off");
        say("sent");
        m_end = std::min(m_end, Clock::now() + milliseconds(4000));
    }
    auto nextMark = Clock::now() + milliseconds(600);
    for (unsigned step = 0, mark = 0; !over(); ++step) {
        if (Clock::now() >= nextMark) {
            nextMark += milliseconds(600);
            const std::string text = peer::lineText(
                peer::chatLine("12:00:00", "Host", "<M:" + std::to_string(mark++) + ">"));
            if (peer::sendSome(client[0].get(), text) < 0)
                return;
        } else if (!list) {
            static const char *const garbage[] = { "x", "A", "-", "\xff", "z" };
            if (peer::sendSome(client[0].get(), garbage[step % std::size(garbage)]) < 0)
                return;
        }
        pump(milliseconds(20), client);
    }
}

int Peers::run()
{
    if (m_o.mode == "nondigit")
        nonDigit();
    else if (m_o.mode == "resets")
        resets();
    else if (m_o.mode == "line")
        oneText(spaceless(m_o.bytes, 'x'));
    else if (m_o.mode == "nick")
        oneText(peer::nickAnswer(std::string(m_o.bytes, 'n')));
    else if (m_o.mode == "nickreply")
        nickReplies(peer::nickAnswer(std::string(m_o.bytes, 'n')));
    else if (m_o.mode == "stream")
        stream();
    else if (m_o.mode == "answers")
        answers();
    else if (m_o.mode == "nonreaders")
        nonReaders();
    else if (m_o.mode == "listhost")
        hostile(true);
    else if (m_o.mode == "garbagehost")
        hostile(false);
    else
        return 2;
    say("done");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: hostile_peers PORT MODE COUNT BYTES SECONDS\n");
        return 2;
    }
    // Hundreds of clients need more descriptors than the usual soft limit.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    Options o;
    o.port = static_cast<unsigned short>(std::atoi(argv[1]));
    o.mode = argv[2];
    o.count = std::atoi(argv[3]);
    o.bytes = std::size_t(std::strtoull(argv[4], nullptr, 10));
    o.seconds = std::atoi(argv[5]);
    return Peers(o).run();
}
