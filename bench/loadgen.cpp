// Plays N clients against a chat host or an IRC server on 127.0.0.1 and measures what
// the host does for them. Plain POSIX sockets and epoll, written apart from the program
// so that a fault of the program cannot hide in shared code.
//
//   loadgen run --proto chat|irc --port P [--pid HOSTPID] --clients N [options]
//   loadgen startup --runs R -- PROGRAM [ARGS...]
//   loadgen freeport
//
// "run" prints key=value lines and exits 1 when a check fails (a client lost, a line
// not delivered, delivered twice or to its sender, a user list never complete).

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Opens many loopback connections from a few threads, plays a simple chat or IRC user on each, and
// turns numbered lines into delivery, timing and cost figures. The main thread fills Shared,
// builds one Worker per thread and steers them by storing a phase that they acknowledge; they
// report back through atomic counters and per-line arrival tables, which it sums and ranks. Inside
// a worker one epoll loop sends what is due, reads, looks for sequence tokens and follows the user
// list. The order is join, a paced rejoin if the join fell short, quiet, fanout, load and stop.
// Two smaller commands time a program's start and print a free port.
extern char **environ;

namespace {

using Ns = std::int64_t;
constexpr Ns Us = 1'000;
constexpr Ns Ms = 1'000'000;
constexpr Ns Sec = 1'000'000'000;

// The monotonic clock does not jump when the wall clock is set, and it is one clock for the whole
// machine, so runStartup can subtract its own reading from one that another process printed.
Ns nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns(ts.tv_sec) * Sec + ts.tv_nsec;
}

// Zero and negative waits return at once, so a caller may pass a deadline minus the current time.
// When a signal interrupts nanosleep, it writes the unslept rest back into ts and the loop sleeps
// on with that.
void sleepNs(Ns ns)
{
    if (ns <= 0)
        return;
    timespec ts { time_t(ns / Sec), long(ns % Sec) };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

// Status 2 is for bad arguments and failed set-up calls; a failed check in runBench gives 1
// instead.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "loadgen: %s\n", what);
    std::exit(2);
}

// ---- the measured process --------------------------------------------------------------

Ns statCpuNs(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buf[2048];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold spaces; the fields that follow it do not.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    ++p;
    unsigned long long utime = 0, stime = 0;
    // After ')': state is field 3; utime is field 14, stime 15.
    for (int field = 3; field <= 15 && *p; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 14)
            utime = std::strtoull(p, nullptr, 10);
        if (field == 15)
            stime = std::strtoull(p, nullptr, 10);
        // strtoull leaves p where it was, so this loop is what moves past the field, wanted or
        // not.
        while (*p && *p != ' ')
            ++p;
    }
    // With 100 ticks a second one tick is 10,000,000 ns, so utime 30 and stime 12 give 420,000,000
    // ns.
    const long tick = sysconf(_SC_CLK_TCK);
    return Ns((utime + stime) * (unsigned long long)(Sec / tick));
}

// User + system CPU of the whole process in ns, every thread it ever had included (the
// host's pooled threads come and go); -1 when unreadable. Resolution: one clock tick.
Ns processCpuNs(int pid)
{
    // A host pid left at 0 ends here as -1, which the callers test before they print a CPU figure.
    return pid > 0 ? statCpuNs(pid) : -1;
}

// Looks up one figure of /proc/PID/status, such as VmRSS; -1 when no pid was given, the file
// cannot be opened or the key is absent.
long statusKb(int pid, const char *key)
{
    if (pid <= 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t keyLen = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // The colon must follow the key directly, so a key that is just the beginning of a longer
        // field name does not match. strtol skips the blanks before the number and stops at the
        // unit.
        if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
            value = std::strtol(line + keyLen + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// A client takes one descriptor, so thousands of them can pass the usual soft limit. Raising it up
// to the hard limit needs no privilege. A failure is not reported here; sockets that then cannot
// be made are counted in failedConnects.
void raiseFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// ---- options ---------------------------------------------------------------------------

enum class Proto { Chat, Irc };

// Times are in seconds. Workers read these fields through Shared without a lock, so they must be
// final before the threads start; 0 threads asks runBench to choose a number from the cores.
struct Options
{
    Proto proto = Proto::Chat;
    int port = 0;
    int hostPid = 0;
    int clients = 10;
    int threads = 0;
    double joinTimeout = 60;
    double settle = 1.5;
    double idle = 30;
    int fanoutLines = 50;
    double fanoutInterval = 0.5;
    double load = 10;
    double drainTimeout = 30;
    std::string channel = "#bench";
    bool quickAck = false; // diagnosis only: takes the receivers' delayed ACKs out
};

// ---- shared state between the main thread and the workers ------------------------------

enum Phase : int {
    // A worker reacts to a change of phase, not to a rising number, so PhaseQuiet can come back
    // after the fanout and after the load. PhaseJoin needs no action in the loop, because run()
    // connects its clients before entering it.
    PhaseJoin = 0,
    PhaseRejoin = 1,
    PhaseQuiet = 2,
    PhaseFanout = 3,
    PhaseLoad = 4,
    PhaseStop = 5,
};

// The plain fields are set before the workers are built, which size their tables from them, and
// stay unchanged afterwards. The atomic ones change while the workers run.
struct Shared
{
    Options opt;
    int totalLines = 0; // fanout lines first, then load lines
    int loadSeconds = 0;
    std::atomic<bool> start { false };
    std::atomic<int> phase { PhaseJoin };
    std::atomic<Ns> phaseStart { 0 };

    int fanoutId(int line) const { return line; }
    int loadId(int second, int client) const
    {
        // Load ids follow the fanout ids without a gap: with 50 fanout lines and 10 clients,
        // client 3 in second 2 sends id 50 + 2 * 10 + 3 = 73.
        return opt.fanoutLines + second * opt.clients + client;
    }
    bool isFanout(int id) const { return id < opt.fanoutLines; }
    // Clients past the host's user table never appear in the list it sends.
    int expectedNames() const
    {
        // With 300 chat clients a full list is 255 names; the host's own name is not among them,
        // as listName skips it.
        return opt.proto == Proto::Chat ? std::min(opt.clients, 255) : opt.clients;
    }
};

// Per-line arrival figures one worker saw; merged by the main thread after the phase.
struct LineStats
{
    // Indexed by line id. The start values are neutral for min and max, so a worker that saw
    // nothing of a line does not disturb the merge in spreadOf. The send time is set by the worker
    // that owns the sender and stays 0 in the others.
    std::vector<Ns> first, last, sent;
    std::vector<std::uint32_t> count;

    explicit LineStats(int lines)
        : first(size_t(lines), INT64_MAX)
        , last(size_t(lines), INT64_MIN)
        , sent(size_t(lines), 0)
        , count(size_t(lines), 0)
    { }
};

// ---- one simulated client --------------------------------------------------------------

constexpr unsigned char NameSeparator = 0x98;

// One connection and the state of its parsers, owned by one worker. A close leaves connected set,
// so the pair of connected and closed tells a client that was lost from one that did not get in.
struct Client
{
    int index = 0;
    int fd = -1;
    bool connected = false;
    bool closed = false;
    bool heard = false; // some byte arrived: the host took this connection
    Ns connectStart = 0;
    std::string out; // bytes the kernel did not take yet
    std::string tail; // end of the last read that may start a sequence token
    std::vector<std::uint64_t> received; // one bit per line id: delivered here already

    // The current user list as parsed so far.
    std::vector<std::uint64_t> members;
    // The number of bits set in members, kept alongside so that listEnd need not count them; the
    // two must change together.
    int memberCount = 0;
    bool listBad = false;
    bool listComplete = false;

    // chat: where the stream stands between reads
    enum ChatState { Boundary, InChat, InList, AfterSeparator } chatState = Boundary;
    // The last read ended in '#', which ends the text unless the next read goes on with "seq".
    bool lastWasHash = false;
    int listIndex = 0;
    std::string name;

    int answers = 0;
    std::string history; // what arrived, kept only when LOADGEN_VERBOSE asks

    // irc
    std::string line;
    // Set by the 366 that ends the names reply. Before it, a JOIN adds its name without the list
    // being judged.
    bool namesDone = false;
};

// Accepts 'u' and digits with a value below clients, and leaves index untouched otherwise. The
// size test comes before the multiplication, so value stays at or below 10,000,009 and fits an
// int. With 10 clients "u7" gives 7 and "u12" is refused.
bool parseNick(std::string_view name, int clients, int &index)
{
    if (name.size() < 2 || name[0] != 'u')
        return false;
    int value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || value > 1'000'000)
            return false;
        value = value * 10 + (name[i] - '0');
    }
    if (value >= clients)
        return false;
    index = value;
    return true;
}

// Must stay the inverse of parseNick and must begin with a letter: chatProtocol takes a digit
// after a name separator for the start of a new text.
std::string nickOf(int index)
{
    std::string nick(1, 'u');
    nick += std::to_string(index);
    return nick;
}

std::string timeOfDay()
{
    const time_t t = time(nullptr);
    // localtime_r fills the caller's own struct, which matters because several workers may format
    // the time at once.
    tm local {};
    localtime_r(&t, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

// A reset rather than a FIN: a handshake the host's listen queue still holds is dropped
// with it, instead of being accepted later as a connection that is already closing.
void abortSocket(int fd)
{
    // Linger switched on with a time of zero is what turns the close below into a reset.
    const linger reset { 1, 0 };
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// ---- a worker thread: a slice of the clients on one epoll ------------------------------

class Worker
{
public:
    // Takes the clients from begin up to, but not including, end. The bit tables get their size
    // here, so totalLines and the number of clients must be final by now.
    Worker(Shared &shared, int begin, int end)
        : m_shared(shared)
        , m_begin(begin)
        , m_end(end)
        , m_stats(shared.totalLines)
    {
        // Rounds up to whole 64-bit words: 150 lines need (150 + 63) / 64 = 3.
        const size_t words = size_t(shared.totalLines + 63) / 64;
        m_clients.resize(size_t(end - begin));
        for (int i = begin; i < end; ++i) {
            Client &c = m_clients[size_t(i - begin)];
            c.index = i;
            c.received.assign(words, 0);
            c.members.assign(size_t(shared.opt.clients + 63) / 64, 0);
        }
    }

    void run();
    void dump() const
    {
        for (const Client &c : m_clients) {
            if (c.listComplete)
                continue;
            // Bytes outside printable ASCII are shown as '~', the name separator among them. The
            // history is empty unless LOADGEN_VERBOSE was set.
            std::string shown;
            for (const char ch : c.history)
                shown += (ch >= 32 && ch < 127) ? ch : '~';
            std::fprintf(stderr, "u%d: answers %d members %d bad %d: %s\n", c.index, c.answers,
                c.memberCount, int(c.listBad), shown.c_str());
        }
    }

    const LineStats &stats() const { return m_stats; }
    // The last phase this worker took up, which setPhase waits for. It and the counters below are
    // written on the worker's thread and read by the main thread meanwhile, hence atomic.
    std::atomic<int> ack { -1 };
    std::atomic<int> connectedCount { 0 };
    std::atomic<int> completeCount { 0 };
    // Clients that were connected and then lost; failedConnects counts those that did not get so
    // far.
    std::atomic<int> closedCount { 0 };
    std::atomic<int> failedConnects { 0 };
    std::atomic<int> heardCount { 0 };
    std::atomic<int> rejoinPending { 0 };
    std::atomic<int> reconnects { 0 };
    std::atomic<std::uint64_t> bytesIn { 0 };
    std::atomic<std::uint64_t> deliveredFanout { 0 };
    std::atomic<std::uint64_t> deliveredLoad { 0 };
    std::atomic<std::uint64_t> duplicates { 0 };
    std::atomic<std::uint64_t> toSender { 0 };
    // Pieces that begin like a token but are malformed, or name a sender or line outside this run.
    std::atomic<std::uint64_t> bogus { 0 };
    std::atomic<std::uint64_t> sentLines { 0 };
    std::atomic<std::uint64_t> requestsAnswered { 0 };

private:
    void connectOne(Client &c);
    void dropConnection(Client &c);
    void startRejoin();
    Ns doRejoin(Ns now);
    void onEvent(Client &c, std::uint32_t events);
    void onConnected(Client &c);
    void onBytes(Client &c, const char *data, size_t n, Ns at);
    void scanTokens(Client &c, const char *data, size_t n, Ns at);
    void chatProtocol(Client &c, const char *data, size_t n);
    void ircProtocol(Client &c, const char *data, size_t n);
    void ircLine(Client &c, std::string_view line);
    void sendText(Client &c, const std::string &bytes);
    void flush(Client &c);
    void closeClient(Client &c);
    void sendLine(Client &c, int id, Ns at);
    Ns doSends(Ns now);
    void listStart(Client &c);
    void listName(Client &c, std::string_view name);
    void listEnd(Client &c);
    void setComplete(Client &c, bool complete);
    void watch(Client &c, bool wantWrite);

    Shared &m_shared;
    int m_begin, m_end;
    // A client's place here is its index minus m_begin, the number that epoll hands back with an
    // event.
    std::vector<Client> m_clients;
    LineStats m_stats;
    int m_epoll = -1;
    // Equal to no phase, so the first pass of run() sees even PhaseJoin as a change and
    // acknowledges it.
    int m_phase = -1;
    int m_nextFanout = 0; // next fanout line to consider
    int m_loadSecond = 0; // next load send: second and client within this slice
    int m_loadClient = 0;
    std::vector<int> m_rejoinQueue; // slice positions still to (re)connect, in order
    size_t m_rejoinNext = 0;
    std::vector<int> m_rejoinWaiting; // connected again, not heard from yet
    Ns m_nextRejoin = 0;
    bool m_verbose = getenv("LOADGEN_VERBOSE") != nullptr;
    // One buffer serves the whole slice, since a read is parsed to its end before the next one
    // begins.
    char m_buf[65536];
};

// Replaces the whole event mask, so false also takes EPOLLOUT away. Write events should be on just
// while bytes wait in out: a socket with room is writable all the time, and the level-triggered
// epoll would then wake the loop without pause.
void Worker::watch(Client &c, bool wantWrite)
{
    epoll_event ev {};
    ev.events = EPOLLIN | EPOLLRDHUP | (wantWrite ? EPOLLOUT : 0u);
    ev.data.u32 = std::uint32_t(c.index - m_begin);
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

// Starts a connect without waiting; onEvent learns the outcome. A failure already known here is
// counted and leaves fd at -1, which makes sendText and onEvent skip the client.
void Worker::connectOne(Client &c)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(m_shared.opt.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.connected = false;
    c.closed = false;
    c.connectStart = nowNs();
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        failedConnects.fetch_add(1);
        c.closed = true;
        return;
    }
    const int one = 1;
    // Otherwise Nagle's algorithm could hold a short line back until earlier data is acknowledged,
    // and that wait would show up in the latency figures.
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int rc = connect(c.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
        failedConnects.fetch_add(1);
        ::close(c.fd);
        c.fd = -1;
        c.closed = true;
        return;
    }
    epoll_event ev {};
    // The end of a connect, good or bad, is reported through the write side, so EPOLLOUT has to be
    // on from the start; onConnected takes it away again.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u32 = std::uint32_t(c.index - m_begin);
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
}

// After a storm that left clients out: every client the host never spoke to is dropped
// and connected again, a few at a time, so that the listen queue does not overflow;
// one still unheard after a while is tried again.
// Forgets a client's connection, so that it can connect afresh.
void Worker::dropConnection(Client &c)
{
    // The counters of lost and failed clients stay as they are, since this connection is given up
    // on purpose.
    if (c.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        abortSocket(c.fd);
        c.fd = -1;
    }
    // closeClient has already taken a closed client off connectedCount while leaving connected
    // set; the second test keeps it from being taken off twice.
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

// Keeps the clients the host has spoken to over a connection that is still open. The others go
// back to a blank state, parsers included, because half a token or half a list from the old stream
// would otherwise run into the new one.
void Worker::startRejoin()
{
    m_rejoinQueue.clear();
    m_rejoinWaiting.clear();
    m_rejoinNext = 0;
    for (Client &c : m_clients) {
        if (c.heard && !c.closed)
            continue;
        dropConnection(c);
        c.tail.clear();
        c.line.clear();
        c.chatState = Client::Boundary;
        c.lastWasHash = false;
        c.namesDone = false;
        std::fill(c.members.begin(), c.members.end(), 0);
        c.memberCount = 0;
        setComplete(c, false);
        m_rejoinQueue.push_back(c.index - m_begin);
    }
    // Closed and failed clients were all among those just reset, so the losses of the storm are
    // wiped and do not count in the final check.
    closedCount.store(0);
    failedConnects.store(0);
    rejoinPending.store(int(m_rejoinQueue.size()));
    m_nextRejoin = nowNs();
}

// First sorts out the clients that wait to be heard, then starts at most one connect, and returns
// the time at which it wants to run again.
Ns Worker::doRejoin(Ns now)
{
    static constexpr Ns Patience = 3 * Sec;
    // About four connects every 10 ms over all workers.
    const Ns pace = Ns(m_shared.opt.threads) * 2500 * Us;
    for (size_t k = 0; k < m_rejoinWaiting.size();) {
        Client &c = m_clients[size_t(m_rejoinWaiting[k])];
        if (c.heard && !c.closed) {
            // The last entry fills the gap and k stays where it is, so the moved entry is looked
            // at next. The order of the waiting clients does not matter.
            m_rejoinWaiting[k] = m_rejoinWaiting.back();
            m_rejoinWaiting.pop_back();
            rejoinPending.fetch_sub(1);
            continue;
        }
        // Patience runs from the start of the connect, so one that hangs and a connection on which
        // the host stays silent are treated alike after 3 s.
        if (c.closed || now - c.connectStart > Patience) {
            dropConnection(c);
            reconnects.fetch_add(1);
            // Goes to the back of the queue, behind the clients not yet tried. This must come
            // before the slot is overwritten below.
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
        // With 4 workers pace is 4 * 2500 us = 10 ms: one connect per worker in that time, four
        // over all.
        m_nextRejoin = now + pace;
    }
    if (m_rejoinNext < m_rejoinQueue.size())
        return m_nextRejoin;
    // With no connect left to start, the waiting clients are looked at again in 5 ms.
    return now + 5 * Ms;
}

// watch() has to run before sendText(): if the kernel takes just a part of the text, sendText asks
// for write events, and a later watch(c, false) would remove them and strand the rest. A chat
// client sends nothing here, since it speaks when the host asks for its nickname.
void Worker::onConnected(Client &c)
{
    c.connected = true;
    connectedCount.fetch_add(1);
    watch(c, false);
    if (m_shared.opt.proto == Proto::Irc) {
        const std::string nick = nickOf(c.index);
        sendText(c,
            "NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN "
                + m_shared.opt.channel + "\r\n");
    }
}

// May be called again for the same client; closed then keeps the counters from moving twice.
// Dropping the complete mark as well keeps completeCount a count of clients that are still there.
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

// Keeps the bytes in order: while earlier ones wait in out, new ones queue behind them for
// flush(). A failing send closes the client, so callers must expect fd to be -1 afterwards.
void Worker::sendText(Client &c, const std::string &bytes)
{
    if (c.fd < 0)
        return;
    if (!c.out.empty()) {
        c.out += bytes;
        return;
    }
    const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        closeClient(c);
        return;
    }
    // A full socket buffer counts as nothing taken. If 30 of 100 bytes went, the other 70 wait in
    // out until the socket is writable.
    const size_t taken = n < 0 ? 0 : size_t(n);
    if (taken < bytes.size()) {
        c.out.assign(bytes, taken, std::string::npos);
        watch(c, true);
    }
}

void Worker::flush(Client &c)
{
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // Write events are still on, so the next one resumes with what is left in out.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            closeClient(c);
            return;
        }
        // A send may take less than it was offered; the loop goes on with the rest until out is
        // empty or the kernel refuses.
        c.out.erase(0, size_t(n));
    }
    watch(c, false);
}

void Worker::onEvent(Client &c, std::uint32_t events)
{
    if (c.fd < 0)
        return;
    if (!c.connected) {
        // For a non-blocking connect SO_ERROR holds the outcome: 0 once established, otherwise the
        // reason it failed.
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                closeClient(c);
                return;
            }
            onConnected(c);
        }
        // The host's first bytes may have come with the same event; without them there is nothing
        // more to do.
        if (!(events & EPOLLIN))
            return;
    }
    if (events & EPOLLIN) {
        // One read per event: what does not fit the buffer raises the event again, so a busy
        // client cannot hold up the rest of the slice. Reading comes before the hang-up flags are
        // looked at, so the last bytes before a close still count; the close itself then shows as
        // a read of 0.
        const ssize_t n = ::recv(c.fd, m_buf, sizeof m_buf, MSG_DONTWAIT);
        if (n > 0) {
            if (m_shared.opt.quickAck) {
                // The kernel falls back to delayed ACKs by itself; asked again after each read.
                const int one = 1;
                setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            bytesIn.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
            // The time is taken once, before parsing, so the tokens of one read share an arrival
            // time and the work of parsing is not added to it.
            onBytes(c, m_buf, size_t(n), nowNs());
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeClient(c);
            return;
        }
    } else if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        closeClient(c);
        return;
    }
    // onBytes may have answered the host and closed the client on a failed send, hence the second
    // look at fd.
    if ((events & EPOLLOUT) && c.fd >= 0)
        flush(c);
}

void Worker::onBytes(Client &c, const char *data, size_t n, Ns at)
{
    if (!c.heard) {
        c.heard = true;
        heardCount.fetch_add(1);
    }
    // A '|' marks where a read began. At most 300 bytes of a read are kept, and nothing more once
    // the history has reached 2000.
    if (m_verbose && c.history.size() < 2000) {
        c.history += '|';
        c.history.append(data, std::min(n, size_t(300)));
    }
    // The two parsers see the same bytes but do not depend on each other: this one counts
    // deliveries, the protocol one follows the user list, so a misjudged text boundary does not
    // lose a line.
    scanTokens(c, data, n, at);
    if (m_shared.opt.proto == Proto::Chat)
        chatProtocol(c, data, n);
    else
        ircProtocol(c, data, n);
}

// Finds every "#seq:<sender>:<id>#" in the stream, whatever the text boundaries; a token
// cut by the end of a read is completed from the next one.
void Worker::scanTokens(Client &c, const char *data, size_t n, Ns at)
{
    static constexpr std::string_view Prefix = "#seq:";
    // The longest token the scan accepts is 5 + 9 + 1 + 9 + 1 = 25 bytes, so one that was cut fits
    // in the tail.
    static constexpr size_t MaxToken = 32;
    std::string_view view;
    std::string joined;
    if (c.tail.empty()) {
        view = std::string_view(data, n);
    } else {
        joined.reserve(c.tail.size() + n);
        joined = c.tail;
        joined.append(data, n);
        view = joined;
    }
    // The last four bytes might be the beginning of a prefix cut by the read. Four is one less
    // than the prefix, so a token counted now cannot be found a second time in the tail.
    size_t keepFrom = view.size() > Prefix.size() - 1 ? view.size() - (Prefix.size() - 1) : 0;
    size_t pos = 0;
    while ((pos = view.find(Prefix, pos)) != std::string_view::npos) {
        size_t p = pos + Prefix.size();
        std::uint64_t sender = 0, id = 0;
        size_t digits = 0;
        // Nine digits cannot overflow. A tenth would stand where the ':' must be, and the token is
        // then refused.
        while (p < view.size() && view[p] >= '0' && view[p] <= '9' && digits < 9) {
            sender = sender * 10 + std::uint64_t(view[p] - '0');
            ++p;
            ++digits;
        }
        bool complete = false;
        bool valid = digits > 0;
        if (valid && p < view.size()) {
            if (view[p] != ':') {
                valid = false;
            } else {
                ++p;
                size_t idDigits = 0;
                while (p < view.size() && view[p] >= '0' && view[p] <= '9' && idDigits < 9) {
                    id = id * 10 + std::uint64_t(view[p] - '0');
                    ++p;
                    ++idDigits;
                }
                if (p < view.size()) {
                    valid = idDigits > 0 && view[p] == '#';
                    complete = valid;
                }
            }
        }
        if (!complete && p >= view.size()) {
            // Cut by the end of the read: wait for the rest.
            keepFrom = std::min(keepFrom, pos);
            break;
        }
        if (!complete) {
            bogus.fetch_add(1, std::memory_order_relaxed);
            // Moves on by a single byte, so a real token that begins inside the malformed one is
            // still found.
            pos += 1;
            continue;
        }
        pos = p + 1;
        if (sender >= std::uint64_t(m_shared.opt.clients)
            || id >= std::uint64_t(m_shared.totalLines)) {
            bogus.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // A line that comes back to its sender is counted apart, since the expected number of
        // deliveries leaves the sender out.
        if (int(sender) == c.index) {
            toSender.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        std::uint64_t &word = c.received[id / 64];
        const std::uint64_t bit = std::uint64_t(1) << (id % 64);
        if (word & bit) {
            duplicates.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        word |= bit;
        m_stats.count[id] += 1;
        m_stats.first[id] = std::min(m_stats.first[id], at);
        m_stats.last[id] = std::max(m_stats.last[id], at);
        if (m_shared.isFanout(int(id)))
            deliveredFanout.fetch_add(1, std::memory_order_relaxed);
        else
            deliveredLoad.fetch_add(1, std::memory_order_relaxed);
    }
    if (keepFrom < view.size() && view.size() - keepFrom <= MaxToken)
        c.tail.assign(view.substr(keepFrom));
    else
        c.tail.clear();
}

// Moves the counter on a change alone, so a client that gets the full list many times still adds
// just 1 to completeCount.
void Worker::setComplete(Client &c, bool complete)
{
    if (complete == c.listComplete)
        return;
    c.listComplete = complete;
    completeCount.fetch_add(complete ? 1 : -1);
}

// A chat list text carries the whole list, so what was known before is thrown away. listComplete
// keeps its old value until listEnd judges the new list.
void Worker::listStart(Client &c)
{
    std::fill(c.members.begin(), c.members.end(), 0);
    c.memberCount = 0;
    c.listBad = false;
    c.listIndex = 0;
    c.name.clear();
}

// A name that is not a nickname of this run spoils the list. The bit test lets a repeated name
// count once, which matters on IRC, where the names reply and a JOIN can both bring the same one.
void Worker::listName(Client &c, std::string_view name)
{
    // The host's own name comes first in the chat's list; the IRC list has no host.
    if (m_shared.opt.proto == Proto::Chat && c.listIndex++ == 0)
        return;
    int index = 0;
    if (!parseNick(name, m_shared.opt.clients, index)) {
        c.listBad = true;
        return;
    }
    std::uint64_t &word = c.members[size_t(index) / 64];
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if (!(word & bit)) {
        word |= bit;
        ++c.memberCount;
    }
}

// Judges the set as it stands, so it may be called early or repeatedly: with 10 clients a list of
// 9 names is incomplete for now and becomes complete when the tenth is added.
void Worker::listEnd(Client &c)
{
    setComplete(c, !c.listBad && c.memberCount == m_shared.expectedNames());
}

// The host writes whole texts but the reader sees reads. The rule used here, given that
// every nickname of this bench starts with a letter and every chat line it sends ends
// with the '#' of its token: a text starts at the start of a read that follows a text
// boundary, right after a nickname request, after a '#' that is not followed by "seq",
// or where a digit follows a name separator. A text that starts with '1' is a nickname
// request (the host sends it alone); '2' starts a user list; '0' a chat line.
void Worker::chatProtocol(Client &c, const char *data, size_t n)
{
    // Should the read go on with "seq" after all, the 's' is taken by the last branch of Boundary
    // and the state is InChat again.
    if (c.chatState == Client::InChat && c.lastWasHash)
        c.chatState = Client::Boundary;
    size_t i = 0;
    while (i < n) {
        const char ch = data[i];
        switch (c.chatState) {
        case Client::Boundary:
            ++i;
            if (ch == '1') {
                // The request is a single byte, so the state stays at Boundary and the next byte
                // may begin another text.
                sendText(c, '1' + nickOf(c.index));
                ++c.answers;
                requestsAnswered.fetch_add(1, std::memory_order_relaxed);
            } else if (ch == '2') {
                listStart(c);
                c.chatState = Client::InList;
            } else {
                c.chatState = Client::InChat;
            }
            break;
        case Client::InChat:
            // For the last byte of a read there is no next one to look at; lastWasHash carries the
            // question over. Testing for 's' is enough because the next text would begin with a
            // digit.
            if (ch == '#' && i + 1 < n && data[i + 1] != 's')
                c.chatState = Client::Boundary;
            ++i;
            break;
        case Client::InList:
            // The separator lies above 127 and plain char may be signed, so without the cast the
            // comparison could fail for the right byte.
            if (static_cast<unsigned char>(ch) == NameSeparator) {
                listName(c, c.name);
                c.name.clear();
                c.chatState = Client::AfterSeparator;
            } else if (c.name.size() < 64) {
                c.name += ch;
            } else {
                // No nickname of this run is that long. The further bytes are dropped and the list
                // is refused.
                c.listBad = true;
            }
            ++i;
            break;
        case Client::AfterSeparator:
            // The byte is not consumed here. A digit is read again at Boundary as the kind of the
            // next text, another byte again as the first of a name.
            if (ch >= '0' && ch <= '9') {
                listEnd(c);
                c.chatState = Client::Boundary;
            } else {
                c.chatState = Client::InList;
            }
            break;
        }
    }
    // The list may end with this read and nothing may follow for a long time, so it is judged now.
    // The state stays, so names that arrive with the next read still extend the same list and lead
    // to a new verdict.
    if (c.chatState == Client::AfterSeparator)
        listEnd(c);
    c.lastWasHash = n > 0 && data[n - 1] == '#';
}

// Cuts the stream at '\n'. A line that lies wholly in this read is parsed in place; one begun in
// an earlier read is first put together in c.line.
void Worker::ircProtocol(Client &c, const char *data, size_t n)
{
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\n')
            continue;
        if (c.line.empty()) {
            ircLine(c, std::string_view(data + start, i - start));
        } else {
            c.line.append(data + start, i - start);
            ircLine(c, c.line);
            c.line.clear();
        }
        start = i + 1;
    }
    // Keeps the unfinished end for the next read, but adds nothing once 4096 bytes are held, so a
    // stream without line ends does not make it grow further.
    if (start < n && c.line.size() < 4096)
        c.line.append(data + start, n - start);
}

// Follows what the user list needs and answers PING. The view points into the read buffer or
// c.line, so nothing may keep it after the call.
void Worker::ircLine(Client &c, std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view prefix;
    if (!line.empty() && line[0] == ':') {
        const size_t sp = line.find(' ');
        if (sp == std::string_view::npos)
            return;
        // From ":u3!u3@h JOIN #bench" the prefix is "u3!u3@h" and the rest "JOIN #bench"; the
        // nickname is cut out at the '!' further down.
        prefix = line.substr(1, sp - 1);
        line.remove_prefix(sp + 1);
    }
    const size_t sp = line.find(' ');
    const std::string_view command = line.substr(0, sp);
    const std::string_view params
        = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    // scanTokens has already counted the chat lines, so the bulk of the traffic under load needs
    // no further parsing.
    if (command == "PRIVMSG")
        return;
    // Takes the text after the first " :", or the parameters as they are, less a leading colon,
    // when there is none.
    const auto trailing = [&]() {
        const size_t colon = params.find(" :");
        if (colon != std::string_view::npos)
            return params.substr(colon + 2);
        return params.substr(params.starts_with(':') ? 1 : 0);
    };
    const std::string_view nick = prefix.substr(0, prefix.find('!'));
    if (command == "PING") {
        sendText(c, "PONG " + std::string(params) + "\r\n");
    } else if (command == "353") {
        std::string_view names = trailing();
        while (!names.empty()) {
            const size_t end = names.find(' ');
            std::string_view name = names.substr(0, end);
            // The names reply marks a member's channel status with '@' or '+', which is no part of
            // the nickname.
            while (!name.empty() && (name[0] == '@' || name[0] == '+'))
                name.remove_prefix(1);
            if (!name.empty())
                listName(c, name);
            // This was the last name. Going on would add 1 to npos, which wraps to 0, removes
            // nothing and repeats the same name without end.
            if (end == std::string_view::npos)
                break;
            names.remove_prefix(end + 1);
        }
    } else if (command == "366") {
        c.namesDone = true;
        listEnd(c);
    } else if (command == "JOIN") {
        // A client that joined early hears of the later ones through these lines, so its list may
        // become complete long after its own 366.
        listName(c, nick);
        if (c.namesDone)
            listEnd(c);
    } else if (command == "PART" || command == "QUIT") {
        int index = 0;
        if (parseNick(nick, m_shared.opt.clients, index)) {
            std::uint64_t &word = c.members[size_t(index) / 64];
            const std::uint64_t bit = std::uint64_t(1) << (index % 64);
            // The count falls just when the bit was set, so a nickname that was not listed, or
            // that leaves twice, does not throw it off.
            if (word & bit) {
                word &= ~bit;
                --c.memberCount;
            }
        }
        if (c.namesDone)
            listEnd(c);
    } else if (command == "ERROR") {
        std::fprintf(
            stderr, "loadgen: u%d: ERROR %.*s\n", c.index, int(params.size()), params.data());
    }
}

void Worker::sendLine(Client &c, int id, Ns at)
{
    // The same payload on both sides; only the framing differs.
    std::string text;
    if (m_shared.opt.proto == Proto::Chat)
        text = "0";
    else
        text = "PRIVMSG " + m_shared.opt.channel + " :";
    text += '[';
    text += timeOfDay();
    text += "]  ";
    text += nickOf(c.index);
    text += ":  line ";
    text += std::to_string(id);
    text += " #seq:";
    text += std::to_string(c.index);
    text += ':';
    text += std::to_string(id);
    text += '#';
    if (m_shared.opt.proto == Proto::Irc)
        text += "\r\n";
    // at is when the sending pass began. Latency counts from there, so time the text spends
    // waiting in out is part of it.
    m_stats.sent[size_t(id)] = at;
    sendText(c, text);
    sentLines.fetch_add(1, std::memory_order_relaxed);
}

// Sends what is due by now; returns when the next send is due (or far ahead).
Ns Worker::doSends(Ns now)
{
    const Options &opt = m_shared.opt;
    const Ns t0 = m_shared.phaseStart.load(std::memory_order_acquire);
    // Also bounds the sleep in epoll_wait, so a change of phase is noticed within about 5 ms even
    // when nothing is due.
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
            sendLine(c, m_shared.fanoutId(m_nextFanout), now);
            ++m_nextFanout;
        }
    } else if (m_phase == PhaseLoad) {
        const int slice = m_end - m_begin;
        while (m_loadSecond < m_shared.loadSeconds && slice > 0) {
            const int index = m_begin + m_loadClient;
            // One line a second per client, the clients spread over the second.
            const Ns due = t0 + Ns(m_loadSecond) * Sec + Ns(index) * Sec / opt.clients;
            // Of 10 clients, client 3 is due 0.3 s into its second. Due times rise along the
            // slice, so the first one still ahead ends the pass and sets the sleep.
            if (due > now)
                return due;
            sendLine(m_clients[size_t(m_loadClient)], m_shared.loadId(m_loadSecond, index), now);
            // The slice has sent its lines for this second; the next round begins with its first
            // client again.
            if (++m_loadClient == slice) {
                m_loadClient = 0;
                ++m_loadSecond;
            }
        }
    }
    return far;
}

// The thread's whole life: wait for the start, connect the slice, then loop over phase, due work
// and events until PhaseStop.
void Worker::run()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        die("epoll_create1 failed");
    // Yields instead of sleeping, so the threads leave the gate close together and the connects
    // come as one storm.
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
            if (phase == PhaseRejoin)
                startRejoin();
            // Stored after the counters are reset and a rejoin is prepared, so once setPhase sees
            // it this worker no longer sends for the old phase.
            ack.store(phase, std::memory_order_release);
        }
        if (phase == PhaseStop)
            break;
        const Ns now = nowNs();
        const Ns due = m_phase == PhaseRejoin ? doRejoin(now) : doSends(now);
        // Rounds up to whole milliseconds: 0.3 ms to go becomes 1, because 0 would make the loop
        // spin until then.
        const int timeoutMs = int(std::clamp<Ns>((due - now + Ms - 1) / Ms, 0, 5));
        const int n = epoll_wait(m_epoll, events, 512, timeoutMs);
        for (int i = 0; i < n; ++i)
            onEvent(m_clients[events[i].data.u32], events[i].events);
    }
    // Closes the sockets directly and not through closeClient, so the end of the run is not
    // counted as lost clients.
    for (Client &c : m_clients) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
    }
    ::close(m_epoll);
}

// ---- the run ---------------------------------------------------------------------------

struct Spread
{
    int lines = 0; // lines that reached every receiver
    double medianUs = -1, p99Us = -1, maxUs = -1;
    double lastLatencyMedianMs = -1; // send to last receiver, tick wait included
};

// Sorts the caller's vector in place, and callers rely on that to read the smallest or largest
// value from its ends. Adding 0.999999 before the cut rounds up: for 50 values 0.99 gives 49.5 and
// so rank 50, while 0.5 gives exactly 25. An empty list gives -1.
double nearestRank(std::vector<Ns> &values, double q)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t rank = size_t(q * double(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return double(values[rank - 1]);
}

Spread spreadOf(
    const std::vector<std::unique_ptr<Worker>> &workers, int from, int to, int receivers)
{
    std::vector<Ns> spreads, latencies;
    for (int id = from; id < to; ++id) {
        Ns first = INT64_MAX, last = INT64_MIN, sent = 0;
        std::uint64_t count = 0;
        for (const auto &w : workers) {
            const LineStats &s = w->stats();
            first = std::min(first, s.first[size_t(id)]);
            last = std::max(last, s.last[size_t(id)]);
            // One worker holds the real send time and the others hold 0, so the maximum picks it
            // out.
            sent = std::max(sent, s.sent[size_t(id)]);
            count += s.count[size_t(id)];
        }
        // A line that missed a receiver would look quicker than it was, so it is left out of the
        // figures. With 10 clients a line needs 9 arrivals.
        if (count != std::uint64_t(receivers) || receivers == 0)
            continue;
        spreads.push_back(last - first);
        latencies.push_back(last - sent);
    }
    Spread r;
    r.lines = int(spreads.size());
    r.medianUs = nearestRank(spreads, 0.5) / double(Us);
    r.p99Us = nearestRank(spreads, 0.99) / double(Us);
    // The calls above have sorted spreads, which makes its last element the largest; this must
    // stay after them.
    r.maxUs = spreads.empty() ? -1 : double(spreads.back()) / double(Us);
    r.lastLatencyMedianMs = nearestRank(latencies, 0.5) / double(Ms);
    return r;
}

template<typename Get>
std::uint64_t sum(const std::vector<std::unique_ptr<Worker>> &workers, Get get)
{
    // The counters are read one after another while the workers run, so a total taken during a
    // phase is a near figure and not a snapshot.
    std::uint64_t total = 0;
    for (const auto &w : workers)
        total += std::uint64_t(get(*w));
    return total;
}

void setPhase(
    Shared &shared, const std::vector<std::unique_ptr<Worker>> &workers, int phase, Ns start)
{
    // The start time goes first: a worker that sees the new phase then also sees the time that
    // belongs to it.
    shared.phaseStart.store(start, std::memory_order_release);
    shared.phase.store(phase, std::memory_order_release);
    // One limit of 10 s for the workers together, so a stuck thread delays the run but does not
    // hang it here.
    const Ns deadline = nowNs() + 10 * Sec;
    for (const auto &w : workers) {
        while (w->ack.load(std::memory_order_acquire) != phase && nowNs() < deadline)
            sleepNs(100 * Us);
    }
}

double argDouble(const char *value)
{
    char *end = nullptr;
    const double d = std::strtod(value, &end);
    // Text left over after the number, as in "10x", ends the program.
    if (!end || *end)
        die("bad number");
    return d;
}

int runBench(int argc, char **argv)
{
    Shared shared;
    Options &opt = shared.opt;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto next = [&]() -> const char * {
            // die() does not return, so the index below stays within argv.
            if (i + 1 >= argc)
                die("missing value");
            return argv[++i];
        };
        if (a == "--proto") {
            const std::string_view p = next();
            opt.proto = p == "irc" ? Proto::Irc : Proto::Chat;
        } else if (a == "--port") {
            opt.port = int(argDouble(next()));
        } else if (a == "--pid") {
            opt.hostPid = int(argDouble(next()));
        } else if (a == "--clients") {
            opt.clients = int(argDouble(next()));
        } else if (a == "--threads") {
            opt.threads = int(argDouble(next()));
        } else if (a == "--join-timeout") {
            opt.joinTimeout = argDouble(next());
        } else if (a == "--settle") {
            opt.settle = argDouble(next());
        } else if (a == "--idle") {
            opt.idle = argDouble(next());
        } else if (a == "--fanout-lines") {
            opt.fanoutLines = int(argDouble(next()));
        } else if (a == "--fanout-interval") {
            opt.fanoutInterval = argDouble(next());
        } else if (a == "--load") {
            opt.load = argDouble(next());
        } else if (a == "--drain-timeout") {
            opt.drainTimeout = argDouble(next());
        } else if (a == "--channel") {
            opt.channel = next();
        } else if (a == "--quickack") {
            opt.quickAck = true;
        } else {
            die("unknown option");
        }
    }
    if (opt.port <= 0 || opt.port > 65535 || opt.clients < 2 || opt.clients > 20000)
        die("need --port and --clients >= 2");
    // Rounds to whole seconds, so 9.5 becomes 10. With 10 clients and 50 fanout lines that makes
    // 50 + 10 * 10 = 150 line ids.
    shared.loadSeconds = std::max(0, int(opt.load + 0.5));
    shared.totalLines = opt.fanoutLines + shared.loadSeconds * opt.clients;
    if (opt.threads <= 0) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        // A quarter of the cores, but at least 1 and at most 4: 8 cores give 2.
        opt.threads = int(std::clamp<long>(cores / 4, 1, 4));
    }
    // With no more threads than clients, no slice comes out empty.
    opt.threads = std::min(opt.threads, opt.clients);

    // A hard stop whatever happens: every phase is bounded, and so is the whole.
    const double budget = opt.joinTimeout + opt.settle + opt.idle
        + opt.fanoutLines * opt.fanoutInterval + opt.load + 2 * opt.drainTimeout + 60;
    // The defaults add up to 60 + 1.5 + 30 + 25 + 10 + 60 + 60, cut to 246 s. SIGALRM has no
    // handler here, so it ends the process.
    alarm(unsigned(budget));
    // Line by line, so a watcher sees each phase end.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    raiseFileLimit();
    // The socket sends already pass MSG_NOSIGNAL; this covers other writes, such as figures
    // printed into a closed pipe.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> threads;
    for (int t = 0; t < opt.threads; ++t) {
        // Multiplying before dividing lets neighbouring slices meet exactly: 10 clients on 3
        // threads give 0 to 3, 3 to 6 and 6 to 10, the end excluded.
        const int begin = int(std::int64_t(opt.clients) * t / opt.threads);
        const int end = int(std::int64_t(opt.clients) * (t + 1) / opt.threads);
        workers.push_back(std::make_unique<Worker>(shared, begin, end));
    }
    // The threads start after the vector is filled, because the lambda refers to an element of it,
    // which a later push_back could move.
    for (auto &w : workers)
        threads.emplace_back([&w] { w->run(); });

    bool ok = true;
    const auto out = [](const char *key, double value) { std::printf("%s=%.6g\n", key, value); };
    const auto outInt
        = [](const char *key, std::uint64_t value) { std::printf("%s=%" PRIu64 "\n", key, value); };
    std::printf("proto=%s\n", opt.proto == Proto::Chat ? "chat" : "irc");
    outInt("clients", std::uint64_t(opt.clients));
    outInt("threads", std::uint64_t(opt.threads));

    // Figure 4: every client connects at once; until each holds the complete user list.
    const auto allComplete = [&] {
        // Asks who holds the full list at this moment, so a client that is lost again takes the
        // sum back below the target.
        return sum(workers, [](Worker &w) { return w.completeCount.load(); })
            == std::uint64_t(opt.clients);
    };
    const bool verbose = getenv("LOADGEN_VERBOSE") != nullptr;
    const auto progress = [&](const char *what, Ns since) {
        std::fprintf(stderr,
            "loadgen: %s %.0f s: %" PRIu64 " connected, %" PRIu64 " heard from, %" PRIu64
            " hold the list, %" PRIu64 " bytes in\n",
            what, double(nowNs() - since) / double(Sec),
            sum(workers, [](Worker &w) { return w.connectedCount.load(); }),
            sum(workers, [](Worker &w) { return w.heardCount.load(); }),
            sum(workers, [](Worker &w) { return w.completeCount.load(); }),
            sum(workers, [](Worker &w) { return w.bytesIn.load(); }));
    };
    const Ns cpuJoin0 = processCpuNs(opt.hostPid);
    const Ns joinStart = nowNs();
    // CPU time and clock are read before the gate opens, so the first connect falls inside both
    // figures.
    shared.start.store(true, std::memory_order_release);
    const Ns joinDeadline = joinStart + Ns(opt.joinTimeout * double(Sec));
    Ns joinEnd = 0;
    Ns nextReport = joinStart + Sec;
    while (nowNs() < joinDeadline) {
        if (allComplete()) {
            joinEnd = nowNs();
            break;
        }
        if (verbose && nowNs() >= nextReport) {
            nextReport += Sec;
            progress("join", joinStart);
        }
        // This pause is also the resolution of join_ms.
        sleepNs(200 * Us);
    }
    const std::uint64_t joinBytes = sum(workers, [](Worker &w) { return w.bytesIn.load(); });
    const Ns cpuJoin1 = processCpuNs(opt.hostPid);
    outInt("join_connected", sum(workers, [](Worker &w) { return w.connectedCount.load(); }));
    outInt("join_heard", sum(workers, [](Worker &w) { return w.heardCount.load(); }));
    outInt("join_complete", sum(workers, [](Worker &w) { return w.completeCount.load(); }));
    outInt("join_lost",
        sum(workers, [](Worker &w) { return w.closedCount.load() + w.failedConnects.load(); }));
    outInt("join_bytes", joinBytes);
    if (cpuJoin0 >= 0)
        out("join_cpu_ms", double(cpuJoin1 - cpuJoin0) / double(Ms));
    if (joinEnd != 0) {
        outInt("join_ok", 1);
        out("join_ms", double(joinEnd - joinStart) / double(Ms));
    } else {
        // Not a failure of the bench: the figure says how far the storm got.
        outInt("join_ok", 0);
        out("join_timeout_s", opt.joinTimeout);
        if (verbose) {
            for (const auto &w : workers)
                w->dump();
        }
        // The rest needs every client in: those left out join again, paced.
        const Ns t0 = nowNs();
        setPhase(shared, workers, PhaseRejoin, t0);
        // 30 s and 0.1 s more per client, so 1000 clients get 130 s.
        const Ns deadline = t0 + Ns((30 + 0.1 * opt.clients) * double(Sec));
        nextReport = t0 + Sec;
        bool rejoined = false;
        while (nowNs() < deadline) {
            if (allComplete()) {
                rejoined = true;
                break;
            }
            if (verbose && nowNs() >= nextReport) {
                nextReport += Sec;
                progress("rejoin", t0);
            }
            sleepNs(1 * Ms);
        }
        outInt("rejoin_reconnects", sum(workers, [](Worker &w) { return w.reconnects.load(); }));
        if (rejoined) {
            out("rejoin_ms", double(nowNs() - t0) / double(Ms));
        } else {
            // With clients missing, the expected numbers of deliveries could not be reached, so
            // the measured phases are skipped; the closing figures are still printed.
            ok = false;
            std::fprintf(stderr,
                "loadgen: join: %" PRIu64 " of %d clients hold the list after the "
                "paced rejoin\n",
                sum(workers, [](Worker &w) { return w.completeCount.load(); }), opt.clients);
        }
    }

    if (ok) {
        // Let the last round of the join settle before anything is measured: until no
        // byte has come for the settle time (bounded).
        setPhase(shared, workers, PhaseQuiet, nowNs());
        const Ns settleDeadline = nowNs() + 30 * Sec;
        std::uint64_t before = sum(workers, [](Worker &w) { return w.bytesIn.load(); });
        for (;;) {
            sleepNs(Ns(opt.settle * double(Sec)));
            const std::uint64_t after = sum(workers, [](Worker &w) { return w.bytesIn.load(); });
            // Two readings a settle time apart that agree mean the join has died down. Otherwise
            // the first reading after 30 s ends the wait.
            if (after == before || nowNs() > settleDeadline)
                break;
            before = after;
        }

        if (opt.hostPid > 0) {
            std::printf("rss_joined_kb=%ld\n", statusKb(opt.hostPid, "VmRSS"));
            std::printf("rss_joined_peak_kb=%ld\n", statusKb(opt.hostPid, "VmHWM"));
        }

        // Figure 3: silent clients.
        if (opt.idle > 0) {
            const std::uint64_t bytes0 = sum(workers, [](Worker &w) { return w.bytesIn.load(); });
            const Ns cpu0 = processCpuNs(opt.hostPid);
            const Ns t0 = nowNs();
            sleepNs(Ns(opt.idle * double(Sec)));
            const Ns cpu1 = processCpuNs(opt.hostPid);
            const Ns t1 = nowNs();
            out("idle_s", double(t1 - t0) / double(Sec));
            outInt(
                "idle_bytes_in", sum(workers, [](Worker &w) { return w.bytesIn.load(); }) - bytes0);
            if (cpu0 >= 0) {
                out("idle_cpu_ms", double(cpu1 - cpu0) / double(Ms));
                // A share of one core: 300 ms of CPU over 30 s is 1 percent.
                out("idle_cpu_pct", 100.0 * double(cpu1 - cpu0) / double(t1 - t0));
            }
        }

        // Figure 1: one line per tick, from each client in turn.
        if (opt.fanoutLines > 0) {
            // The sender does not get its own line back, so 50 lines among 10 clients make 50 * 9
            // = 450 deliveries.
            const std::uint64_t expected = std::uint64_t(opt.fanoutLines) * (opt.clients - 1);
            // Lies 50 ms ahead, which gives the workers time to take up the phase before the first
            // line is due.
            const Ns t0 = nowNs() + 50 * Ms;
            const Ns deadline = t0 + Ns(opt.fanoutLines * opt.fanoutInterval * double(Sec))
                + Ns(opt.drainTimeout * double(Sec));
            setPhase(shared, workers, PhaseFanout, t0);
            std::uint64_t delivered = 0;
            while (nowNs() < deadline) {
                delivered = sum(workers, [](Worker &w) { return w.deliveredFanout.load(); });
                if (delivered >= expected)
                    break;
                sleepNs(1 * Ms);
            }
            // Stops the sending before the arrival tables are read. The delivered count is taken
            // again afterwards, since lines may have come in since the last look.
            setPhase(shared, workers, PhaseQuiet, nowNs());
            delivered = sum(workers, [](Worker &w) { return w.deliveredFanout.load(); });
            const Spread s = spreadOf(workers, 0, opt.fanoutLines, opt.clients - 1);
            outInt("fanout_lines", std::uint64_t(opt.fanoutLines));
            outInt("fanout_expected", expected);
            outInt("fanout_delivered", delivered);
            out("fanout_spread_median_us", s.medianUs);
            out("fanout_spread_p99_us", s.p99Us);
            out("fanout_spread_max_us", s.maxUs);
            out("fanout_latency_median_ms", s.lastLatencyMedianMs);
            if (delivered != expected) {
                ok = false;
                std::fprintf(stderr, "loadgen: fanout: %" PRIu64 " of %" PRIu64 " delivered\n",
                    delivered, expected);
            }
        }

        // Figures 1 (under load) and 2: every client sends one line a second.
        if (shared.loadSeconds > 0) {
            const std::uint64_t lines = std::uint64_t(shared.loadSeconds) * opt.clients;
            // 10 s with 10 clients make 100 lines and 900 deliveries.
            const std::uint64_t expected = lines * (opt.clients - 1);
            const Ns t0 = nowNs() + 50 * Ms;
            const Ns deadline
                = t0 + Ns(shared.loadSeconds) * Sec + Ns(opt.drainTimeout * double(Sec));
            rusage self0 {};
            getrusage(RUSAGE_SELF, &self0);
            // Puts the reading of the host's CPU about 10 ms before the first line is due, so
            // little of the idle lead-in is charged to the load.
            sleepNs(t0 - nowNs() - 10 * Ms);
            const Ns cpu0 = processCpuNs(opt.hostPid);
            setPhase(shared, workers, PhaseLoad, t0);
            std::uint64_t delivered = 0;
            while (nowNs() < deadline) {
                delivered = sum(workers, [](Worker &w) { return w.deliveredLoad.load(); });
                if (delivered >= expected)
                    break;
                sleepNs(1 * Ms);
            }
            // Time and CPU are taken before the change of phase, whose wait for the workers would
            // add to both.
            const Ns t1 = nowNs();
            const Ns cpu1 = processCpuNs(opt.hostPid);
            setPhase(shared, workers, PhaseQuiet, nowNs());
            rusage self1 {};
            getrusage(RUSAGE_SELF, &self1);
            delivered = sum(workers, [](Worker &w) { return w.deliveredLoad.load(); });
            // The load lines take the ids after the fanout lines, up to the last one.
            const Spread s = spreadOf(workers, opt.fanoutLines, shared.totalLines, opt.clients - 1);
            outInt("load_lines", lines);
            outInt("load_expected", expected);
            outInt("load_delivered", delivered);
            out("load_s", double(t1 - t0) / double(Sec));
            out("load_spread_median_us", s.medianUs);
            out("load_spread_p99_us", s.p99Us);
            out("load_spread_max_us", s.maxUs);
            out("load_latency_median_ms", s.lastLatencyMedianMs);
            if (cpu0 >= 0 && delivered > 0) {
                out("load_cpu_ms", double(cpu1 - cpu0) / double(Ms));
                // Divides by deliveries and not by lines sent: 90 ms of CPU over 900 deliveries is
                // 100 us.
                out("load_cpu_us_per_line", double(cpu1 - cpu0) / double(Us) / double(delivered));
            }
            const auto cpuOf = [](const rusage &r) {
                return Ns(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * Sec
                    + Ns(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * Us;
            };
            // What this program used itself over its threads, to judge how much of the machine the
            // measuring took.
            out("loadgen_cpu_ms", double(cpuOf(self1) - cpuOf(self0)) / double(Ms));
            if (delivered != expected) {
                ok = false;
                std::fprintf(stderr, "loadgen: load: %" PRIu64 " of %" PRIu64 " delivered\n",
                    delivered, expected);
            }
        }
    }

    // Figure 5.
    if (opt.hostPid > 0) {
        // VmHWM is the peak over the host's whole life, so it covers the join as well as the load.
        std::printf("rss_peak_kb=%ld\n", statusKb(opt.hostPid, "VmHWM"));
        std::printf("rss_now_kb=%ld\n", statusKb(opt.hostPid, "VmRSS"));
    }
    const std::uint64_t lost = sum(workers, [](Worker &w) { return w.closedCount.load(); });
    const std::uint64_t failed = sum(workers, [](Worker &w) { return w.failedConnects.load(); });
    const std::uint64_t dups = sum(workers, [](Worker &w) { return w.duplicates.load(); });
    const std::uint64_t self = sum(workers, [](Worker &w) { return w.toSender.load(); });
    const std::uint64_t bogus = sum(workers, [](Worker &w) { return w.bogus.load(); });
    outInt("clients_lost", lost);
    outInt("connects_failed", failed);
    outInt("duplicates", dups);
    outInt("to_sender", self);
    outInt("bogus_tokens", bogus);
    outInt("nick_requests_answered",
        sum(workers, [](Worker &w) { return w.requestsAnswered.load(); }));
    if (lost || failed || dups || self || bogus)
        ok = false;
    // The threads hold references to shared and to their workers, both local to this function, so
    // they must be joined before it returns.
    setPhase(shared, workers, PhaseStop, nowNs());
    for (auto &t : threads)
        t.join();
    std::printf("ok=%d\n", ok ? 1 : 0);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// ---- start-up: exec to "window shown" --------------------------------------------------

// Each run spawns the program, which prints "SHOWN_NS=<CLOCK_MONOTONIC ns>" once its window
// is exposed and "VMHWM_KB=<peak RSS>" when it exits on its own.
int runStartup(int argc, char **argv)
{
    int runs = 10;
    int i = 0;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = int(argDouble(argv[++i]));
        } else if (a == "--") {
            ++i;
            break;
        } else {
            die("startup: unknown option");
        }
    }
    if (i >= argc)
        die("startup: no program");
    // argv ends with a null pointer, so what follows "--" already serves as the argument list.
    // posix_spawn does not search PATH, so the program must be given as a path.
    char **program = argv + i;
    // 40 s a run and 10 more, so 10 runs get 410 s; one run reads output for at most 30 s.
    alarm(unsigned(runs * 40 + 10));
    std::vector<Ns> times;
    std::vector<Ns> rss;
    for (int r = 0; r < runs; ++r) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made as descriptor 1 does not inherit close-on-exec, while both original ends
        // vanish in the child. Once the parent has closed its writing end too, the end of the
        // child's output shows as a read of 0.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        pid_t pid = 0;
        const Ns t0 = nowNs();
        if (posix_spawn(&pid, program[0], &actions, nullptr, program, environ) != 0)
            die("startup: cannot start the program");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string output;
        const Ns deadline = t0 + 30 * Sec;
        for (;;) {
            const Ns left = deadline - nowNs();
            if (left <= 0)
                break;
            pollfd p { fds[0], POLLIN, 0 };
            // The added millisecond keeps the last fraction before the deadline from becoming a
            // wait of zero.
            if (poll(&p, 1, int(left / Ms) + 1) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            // Collected as a whole before it is searched, because a marker may be cut between two
            // reads.
            output.append(buf, size_t(n));
        }
        ::close(fds[0]);
        int status = 0;
        // 0 means the child still runs, for instance after the 30 s are up; it is killed and then
        // reaped. One that has ended is reaped by this first call.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const size_t shown = output.find("SHOWN_NS=");
        if (shown == std::string::npos) {
            std::fprintf(stderr, "loadgen: startup: no SHOWN_NS from %s\n", program[0]);
            return 1;
        }
        // 9 is the length of "SHOWN_NS=". The child's reading comes from the same clock as t0, so
        // the difference is the time from spawn to window.
        times.push_back(Ns(std::strtoll(output.c_str() + shown + 9, nullptr, 10)) - t0);
        const size_t hwm = output.find("VMHWM_KB=");
        if (hwm != std::string::npos)
            rss.push_back(Ns(std::strtoll(output.c_str() + hwm + 9, nullptr, 10)));
    }
    std::printf("startup_runs=%d\nstartup_ms=", runs);
    // Printed before nearestRank sorts times, so the values appear in the order of the runs.
    for (size_t k = 0; k < times.size(); ++k)
        std::printf("%s%.2f", k ? "," : "", double(times[k]) / double(Ms));
    std::printf("\n");
    std::printf("startup_median_ms=%.3f\n", nearestRank(times, 0.5) / double(Ms));
    // The front is the smallest because the call in the line above has sorted the list.
    std::printf("startup_min_ms=%.3f\n", double(times.front()) / double(Ms));
    if (!rss.empty())
        std::printf("rss_peak_median_kb=%.0f\n", nearestRank(rss, 0.5));
    return 0;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which makes bind pick a free one; getsockname then tells which. The socket
    // does not listen, so closing it gives the port back for the host to use.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        die("freeport");
    std::printf("%d\n", ntohs(addr.sin_port));
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A command gets the arguments after its own name, so its parser starts at index 0.
    if (argc >= 2 && std::string_view(argv[1]) == "run")
        return runBench(argc - 2, argv + 2);
    if (argc >= 2 && std::string_view(argv[1]) == "startup")
        return runStartup(argc - 2, argv + 2);
    if (argc >= 2 && std::string_view(argv[1]) == "freeport")
        return freePort();
    std::fprintf(stderr, "usage: loadgen run|startup|freeport ... (see bench/README.md)\n");
    return 2;
}
