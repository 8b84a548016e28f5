// The figures that show how a platform's backend serves the program, built alike for
// Linux and for Windows (run under Wine there), so that the two stand side by side
// (README.md, "Windows under Wine"). Nothing here is Linux's alone: the program's window,
// its timer and bench/peer's sockets.
//
//   bench_platform timer [--seconds S]
//       The send scheduler's timer (net::KernelTimer) in an event loop, armed again and
//       again for a deadline 1 to 3 ms ahead. Prints how late it fired.
//   bench_platform fanout [--clients N] [--lines L] [--port P]
//       The program's window hosts N raw clients on 127.0.0.1 (with --port, a host
//       already running there does, another process's: a Windows one under Wine for a
//       Linux probe), which join (nickname round, list) and then send L lines, one every
//       500 ms, each client in turn; every other client reads on one thread as bytes
//       come. Prints, per line, from the start of the poll that relayed it to the last of
//       its N - 1 receivers (poll -> last; only with a host of its own), from its send
//       (send -> last), the spread from the first receiver to the last, and how each
//       receiver took it: whole in one read, glued to another text, in pieces, or not at
//       all.
//   bench_platform host [--port P] [--seconds S] [--nick N]
//       The program's window hosting on P (0: a free port) as N (default Хост), printed as
//       "hosting on P", for S seconds.
//   bench_platform join --port P [--nick N]
//       Another process's host on P (the other platform's, for scripts/windows-interop),
//       hosting as N (default Хост), joined by the program's window as «Клиент» and by
//       two raw clients, «Аня» and «Боря»: each raw client is asked for its nickname by a
//       read of "1" alone and gets the list of the four, in Windows-1251 byte for byte,
//       the host first; a line of Аня's reaches Боря as she sent it and the window as its
//       text; the window's line reaches both as it sends it. Prints what failed; 0 when
//       nothing did.
//
// Times are std::chrono::steady_clock's, taken as a read returns (no kernel receive
// time: Windows has none), on both platforms.

#include "app/ErrorReporter.h"
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "chat/Cp1251.h"
#include "net/KernelTimer.h"
#include "peer/ChatText.h"
#include "peer/Loopback.h"
#include "server/ChatHost.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Ns = qint64;

Ns nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printQuantiles(const char *what, std::vector<Ns> values)
{
    if (values.empty()) {
        std::printf("%s: none\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const size_t i = std::min(values.size() - 1, size_t(q * double(values.size())));
        return double(values[i]) / 1000.0;
    };
    std::printf("%s: n=%zu median %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us\n", what,
        values.size(), at(0.5), at(0.99), at(0.999), double(values.back()) / 1000.0);
}

class StderrReporter : public ErrorReporter
{
public:
    std::atomic<int> count { 0 };

protected:
    void show(const QString &text) override
    {
        ++count;
        std::fprintf(stderr, "bench_platform: error: %s\n", text.toUtf8().constData());
    }
};

int timer(int argc, char **argv, double seconds)
{
    QCoreApplication app(argc, argv);
    net::KernelTimer deadline;
    std::mt19937 random(13);
    std::vector<Ns> late;
    const Ns end = nowNs() + Ns(seconds * 1e9);
    const auto arm = [&] { deadline.wakeAt(nowNs() + 1'000'000 + Ns(random() % 2'000'000)); };
    QObject::connect(&deadline, &net::KernelTimer::timeout, &app, [&] {
        late.push_back(nowNs() - deadline.deadlineNs());
        if (nowNs() < end)
            arm();
        else
            app.quit();
    });
    arm();
    app.exec();
    printQuantiles("the send scheduler's timer, lateness", late);
    return 0;
}

// A thread wakes the event loop every 1 to 3 ms, by a posted call and by bytes on a
// loopback connection that a socket notifier watches, and the loop stamps when it came.
int wake(int argc, char **argv, double seconds)
{
    QCoreApplication app(argc, argv);
    peer::Fd listener = peer::listenLoopback(1);
    peer::Fd writer = peer::connectLoopback(peer::localPort(listener.get()), { .noDelay = true });
    peer::Fd reader = peer::acceptOne(listener.get(), { .nonBlocking = true, .noDelay = true });
    std::vector<Ns> posted, notified;
    QSocketNotifier notifier(reader.get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        const Ns at = nowNs();
        char stamp[8 * 64];
        for (;;) {
            const peer::Received got = peer::receiveSome(reader.get(), stamp, sizeof stamp);
            if (got.status != peer::Received::Data)
                break;
            for (size_t i = 0; i + 8 <= got.size; i += 8) {
                Ns sent = 0;
                std::memcpy(&sent, stamp + i, 8);
                notified.push_back(at - sent);
            }
        }
    });
    std::atomic<bool> stop { false };
    std::thread waker([&] {
        std::mt19937 random(17);
        while (!stop) {
            const Ns wait = 1'000'000 + Ns(random() % 2'000'000);
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
            const Ns sent = nowNs();
            QMetaObject::invokeMethod(
                &app, [&posted, sent] { posted.push_back(nowNs() - sent); }, Qt::QueuedConnection);
            const Ns stamp = nowNs();
            peer::sendAll(
                writer.get(), std::string_view(reinterpret_cast<const char *>(&stamp), 8));
        }
    });
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    stop = true;
    waker.join();
    printQuantiles("a posted call from another thread, lateness", posted);
    printQuantiles("a socket notifier on loopback bytes, lateness", notified);
    return 0;
}

// How one receiver took one line.
struct Taken
{
    Ns at = 0;
    bool whole = false; // the read held that text and nothing else
    bool glued = false; // the read held another text too
};

struct Line
{
    Ns sentAt = 0;
    int from = 0;
    std::map<int, Taken> by; // receiver -> how it took the line
    int pieces = 0; // reads that held part of it only
};

// The N clients, on one thread: they join, answer every nickname request, and send and
// take the lines.
class Clients
{
public:
    Clients(int count, quint16 port)
        : m_count(count)
        , m_port(port)
    { }

    // False when the clients could not join within the time.
    bool join(int timeoutMs)
    {
        for (int i = 0; i < m_count; ++i) {
            peer::Fd fd = peer::connectLoopback(m_port, { .noDelay = true });
            if (!fd.valid())
                return false;
            peer::setNonBlocking(fd.get());
            m_fds.push_back(std::move(fd));
            m_listed.push_back(false);
        }
        const Ns until = nowNs() + Ns(timeoutMs) * 1'000'000;
        while (nowNs() < until) {
            pump(10);
            if (std::all_of(m_listed.begin(), m_listed.end(), [](bool listed) { return listed; }))
                return true;
        }
        return false;
    }

    // Sends line k from its client now.
    void send(int k)
    {
        Line &line = m_lines[k];
        line.from = k % m_count;
        line.sentAt = nowNs();
        peer::sendAll(m_fds[size_t(line.from)].get(), text(line.from, k));
    }

    // Reads for this long, answering and recording.
    void pump(int ms)
    {
        const Ns until = nowNs() + Ns(ms) * 1'000'000;
        std::vector<peer::Watched> watched;
        for (const peer::Fd &fd : m_fds)
            watched.push_back({ fd.get() });
        while (nowNs() < until) {
            if (peer::waitReadable(watched, 2) <= 0)
                continue;
            for (size_t i = 0; i < watched.size(); ++i) {
                if (watched[i].readable)
                    readFrom(int(i));
            }
        }
    }

    const std::map<int, Line> &lines() const { return m_lines; }

private:
    static std::string nick(int i) { return "u" + std::to_string(i); }
    // Line k as its sender sends it: as long as a user's, some fifty characters.
    static std::string text(int from, int k)
    {
        return peer::lineText(peer::chatLine(
            "12:00:00", nick(from), "L" + std::to_string(k) + "." + std::string(32, 'x')));
    }

    void readFrom(int i)
    {
        char buffer[64 * 1024];
        for (;;) {
            const peer::Received got
                = peer::receiveSome(m_fds[size_t(i)].get(), buffer, sizeof buffer);
            if (got.status != peer::Received::Data)
                return;
            take(i, std::string_view(buffer, got.size), nowNs());
        }
    }

    void take(int i, std::string_view read, Ns at)
    {
        if (read == std::string_view("1")) {
            peer::sendAll(m_fds[size_t(i)].get(), peer::nickAnswer(nick(i)));
            return;
        }
        if (!read.empty() && read.front() == peer::ListKind) {
            m_listed[size_t(i)] = peer::listNames(read).size() == size_t(m_count + 1);
            return;
        }
        // Every line this read holds any of: "0[12:00:00]  u<from>:  L<k>.xxx...".
        int texts = 0;
        for (size_t at2 = read.find(":  L"); at2 != std::string_view::npos;
             at2 = read.find(":  L", at2 + 1))
            ++texts;
        for (size_t from = read.find(":  L"); from != std::string_view::npos;
             from = read.find(":  L", from + 1)) {
            const size_t dot = read.find('.', from + 4);
            if (dot == std::string_view::npos)
                break;
            const auto line = m_lines.find(
                std::atoi(std::string(read.substr(from + 4, dot - from - 4)).c_str()));
            if (line == m_lines.end())
                continue;
            Taken &taken = line->second.by[i];
            taken.at = at;
            taken.glued = texts > 1;
            taken.whole = read == text(line->second.from, line->first);
            if (texts == 1 && read.size() < text(line->second.from, line->first).size())
                ++line->second.pieces;
        }
    }

    const int m_count;
    const quint16 m_port;
    std::vector<peer::Fd> m_fds;
    std::vector<bool> m_listed;
    std::map<int, Line> m_lines;
};

// Joins, sends the lines and takes them; false when the join did not complete.
bool drive(Clients &peers, int clients, int lineCount)
{
    const Ns joinStart = nowNs();
    const bool joined = peers.join(60'000);
    std::printf("join of %d clients: %s in %.2f s\n", clients, joined ? "complete" : "INCOMPLETE",
        double(nowNs() - joinStart) / 1e9);
    if (!joined)
        return false;
    peers.pump(2000);
    for (int k = 0; k < lineCount; ++k) {
        peers.send(k);
        peers.pump(500);
    }
    peers.pump(2000);
    return true;
}

// The figures of what the clients took; `polls` empty when the host is another process's.
int report(const Clients &peers, int clients, int lineCount, const std::vector<Ns> &polls)
{
    std::vector<Ns> pollToLast, sendToLast, spread;
    int whole = 0, glued = 0, missing = 0, pieces = 0, linesWhole = 0;
    for (const auto &[k, line] : peers.lines()) {
        Ns first = 0, last = 0;
        bool allWhole = true;
        for (int r = 0; r < clients; ++r) {
            if (r == line.from)
                continue;
            const auto taken = line.by.find(r);
            if (taken == line.by.end()) {
                ++missing;
                allWhole = false;
                continue;
            }
            first = first == 0 ? taken->second.at : std::min(first, taken->second.at);
            last = std::max(last, taken->second.at);
            whole += taken->second.whole ? 1 : 0;
            glued += taken->second.glued ? 1 : 0;
            allWhole = allWhole && taken->second.whole;
        }
        pieces += line.pieces;
        linesWhole += allWhole ? 1 : 0;
        if (last == 0)
            continue;
        sendToLast.push_back(last - line.sentAt);
        spread.push_back(last - first);
        const auto poll = std::upper_bound(polls.begin(), polls.end(), line.sentAt);
        if (poll != polls.end() && *poll <= last)
            pollToLast.push_back(last - *poll);
    }
    const int expected = int(peers.lines().size()) * (clients - 1);
    std::printf("fanout N=%d, %d lines: %d of %d lines reached every receiver whole; "
                "deliveries %d of %d whole, %d glued, %d in pieces, %d missing\n",
        clients, lineCount, linesWhole, lineCount, whole, expected, glued, pieces, missing);
    if (!polls.empty())
        printQuantiles("poll -> last", pollToLast);
    printQuantiles("send -> last", sendToLast);
    printQuantiles("spread, first -> last receiver", spread);
    return linesWhole == lineCount ? 0 : 1;
}

// The program's window, hosting on `port` (0: a free one, printed).
struct Hosting
{
    explicit Hosting(quint16 port, const QString &nick = QStringLiteral("host"))
    {
        form.setErrorReporter(&reporter);
        form.show();
        form.NikEdit->setText(nick);
        form.PortEdit->setText(QString::number(port ? port : peer::freePort()));
        form.ServerBtn->click();
        QObject::connect(form.Host, &server::ChatHost::pollStarted, [this] {
            const std::lock_guard lock(pollsMutex);
            polls.push_back(nowNs());
        });
    }
    bool isActive() const { return form.Host->isActive(); }
    quint16 port() const { return quint16(form.PortEdit->text().toUInt()); }

    StderrReporter reporter;
    TForm1 form;
    std::mutex pollsMutex;
    std::vector<Ns> polls;
};

int host(int argc, char **argv, quint16 port, double seconds, const QString &nick)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareApplication(app);
    Hosting hosting(port, nick);
    if (!hosting.isActive()) {
        std::fprintf(stderr, "bench_platform: the server did not start\n");
        return 1;
    }
    std::printf("hosting on %u\n", unsigned(hosting.port()));
    std::fflush(stdout);
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    std::printf("errors %d\n", hosting.reporter.count.load());
    return hosting.reporter.count > 0 ? 1 : 0;
}

int fanout(int argc, char **argv, int clients, int lineCount, quint16 hostPort)
{
    if (hostPort != 0) {
        Clients peers(clients, hostPort);
        if (!drive(peers, clients, lineCount))
            return 1;
        return report(peers, clients, lineCount, {});
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareApplication(app);
    Hosting hosting(0);
    if (!hosting.isActive()) {
        std::fprintf(stderr, "bench_platform: the server did not start\n");
        return 1;
    }
    std::atomic<bool> done { false };
    bool joined = false;
    Clients peers(clients, hosting.port());
    std::thread driver([&] {
        joined = drive(peers, clients, lineCount);
        done = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (done)
            app.quit();
    });
    watch.start(50);
    app.exec();
    driver.join();
    if (!joined)
        return 1;
    const std::lock_guard lock(hosting.pollsMutex);
    const int status = report(peers, clients, lineCount, hosting.polls);
    std::printf("errors %d\n", hosting.reporter.count.load());
    return hosting.reporter.count > 0 ? 1 : status;
}

// The words of the interop rows in Windows-1251, written out byte by byte, apart from the
// program's own conversion.
const std::string Anya = "\xc0\xed\xff"; // Аня
const std::string Borya = "\xc1\xee\xf0\xff"; // Боря
const std::string Klient = "\xca\xeb\xe8\xe5\xed\xf2"; // Клиент
const std::string AnyasLine = "0[12:00:00]  \xc0\xed\xff:  \xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! "
                              "\xb9"
                              "1 \xb8"; // "[12:00:00]  Аня:  Привет, мир! №1 ё"
const std::string WindowsWords
    = "\xc7\xe4\xf0\xe0\xe2\xf1\xf2\xe2\xf3\xe9\xf2\xe5, \xe2\xf1\xe5"; // Здравствуйте, все

// A raw client of the interop rows: every read it made, as it came.
struct RawClient
{
    std::string nick;
    peer::Fd fd;
    std::vector<std::string> reads;

    void pump()
    {
        char buffer[64 * 1024];
        for (;;) {
            const peer::Received got = peer::receiveSome(fd.get(), buffer, sizeof buffer);
            if (got.status != peer::Received::Data)
                return;
            reads.emplace_back(buffer, got.size);
            if (reads.back() == "1")
                peer::sendAll(fd.get(), peer::nickAnswer(nick));
        }
    }
    bool got(const std::string &text) const
    {
        return std::find(reads.begin(), reads.end(), text) != reads.end();
    }
    // The last user list it read whole and alone (a read that ends with the last name's
    // separator), or nothing.
    std::vector<std::string> lastList() const
    {
        for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
            if (read->size() > 1 && read->front() == peer::ListKind
                && read->back() == peer::NameSeparator) {
                std::vector<std::string> names;
                for (const std::string_view name : peer::listNames(*read))
                    names.emplace_back(name);
                return names;
            }
        }
        return {};
    }
};

int join(int argc, char **argv, quint16 port, const QString &hostNick)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareApplication(app);
    const QByteArray hostNick1251 = chat::toWire(hostNick);
    const std::string hostBytes(hostNick1251.constData(), size_t(hostNick1251.size()));
    StderrReporter reporter;
    TForm1 form;
    form.setErrorReporter(&reporter);
    form.show();
    form.NikEdit->setText(QStringLiteral("Клиент"));
    form.HostEdit->setText(QStringLiteral("127.0.0.1"));
    form.PortEdit->setText(QString::number(port));
    form.ClientBtn->click();
    RawClient clients[2];
    clients[0].nick = Anya;
    clients[1].nick = Borya;
    for (RawClient &client : clients) {
        client.fd = peer::connectLoopback(port, { .noDelay = true });
        if (!client.fd.valid()) {
            std::printf("interop: a raw client could not connect to %u\n", unsigned(port));
            return 1;
        }
        peer::setNonBlocking(client.fd.get());
    }
    const auto pumpFor = [&](int ms, const std::function<bool()> &done) {
        const Ns until = nowNs() + Ns(ms) * 1'000'000;
        while (nowNs() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (RawClient &client : clients)
                client.pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    const std::vector<std::string> everyone { hostBytes, Klient, Anya, Borya };
    const auto listed = [&](const RawClient &client) {
        std::vector<std::string> names = client.lastList();
        if (names.size() != everyone.size() || names.front() != hostBytes)
            return false;
        std::sort(names.begin(), names.end());
        std::vector<std::string> sorted = everyone;
        std::sort(sorted.begin(), sorted.end());
        return names == sorted;
    };
    int failures = 0;
    const auto check = [&](bool ok, const char *what) {
        std::printf("interop: %s: %s\n", what, ok ? "ok" : "FAILED");
        failures += ok ? 0 : 1;
    };
    const bool joined = pumpFor(20'000, [&] {
        return listed(clients[0]) && listed(clients[1])
            && form.UserListView->topLevelItemCount() == 4;
    });
    check(joined, "the window and two raw clients joined, and all got the list of the four");
    for (const RawClient &client : clients) {
        const bool asked = std::any_of(client.reads.begin(), client.reads.end(),
            [](const std::string &r) { return r == "1"; });
        const bool glued = std::any_of(client.reads.begin(), client.reads.end(),
            [](const std::string &r) { return r.size() > 1 && r.front() == peer::NickKind; });
        check(asked && !glued, "a nickname request came as a read of \"1\" alone");
    }
    QStringList windowsList;
    for (int i = 0; i < form.UserListView->topLevelItemCount(); ++i)
        windowsList << form.UserListView->topLevelItem(i)->text(0);
    check(!windowsList.isEmpty() && windowsList.first() == hostNick
            && windowsList.contains(QStringLiteral("Аня"))
            && windowsList.contains(QStringLiteral("Боря"))
            && windowsList.contains(QStringLiteral("Клиент")),
        "the window's list: the host first, and the three");
    if (!joined) {
        std::printf("interop: the window's list: %s\n", qPrintable(windowsList.join(u',')));
        return 1;
    }

    // Аня's line, as the chat shows it, reaches Боря byte for byte and the window as text.
    const int before = form.ChatMemo->lineCount();
    peer::sendAll(clients[0].fd.get(), AnyasLine);
    const QString anyasText = QStringLiteral("[12:00:00]  Аня:  Привет, мир! №1 ё");
    const bool relayed = pumpFor(5000, [&] {
        bool shown = false;
        for (int i = before; i < form.ChatMemo->lineCount(); ++i)
            shown = shown || form.ChatMemo->line(i) == anyasText;
        return clients[1].got(AnyasLine) && shown;
    });
    check(clients[1].got(AnyasLine), "a raw client's line reached the other whole, byte for byte");
    check(relayed, "and the window showed it as its text");

    // The window's line reaches both as "0[time]  Клиент:  Здравствуйте, все".
    form.TextEdit->setText(QStringLiteral("Здравствуйте, все"));
    form.SendBtn->click();
    const std::string tail = "]  " + Klient + ":  " + WindowsWords;
    const auto windowsLine = [&](const RawClient &client) {
        return std::any_of(client.reads.begin(), client.reads.end(), [&](const std::string &r) {
            return r.size() > tail.size() + 2 && r.compare(0, 2, "0[") == 0
                && r.compare(r.size() - tail.size(), tail.size(), tail) == 0
                && r.find(']') == r.size() - tail.size();
        });
    };
    pumpFor(5000, [&] { return windowsLine(clients[0]) && windowsLine(clients[1]); });
    check(windowsLine(clients[0]) && windowsLine(clients[1]),
        "the window's line reached both raw clients whole, byte for byte");
    check(reporter.count == 0, "no error box");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: bench_platform timer [--seconds S] | wake [--seconds S] | "
            "fanout [--clients N] [--lines L] [--port P] | host [--port P] [--seconds S] "
            "[--nick N] | join --port P [--nick N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    double seconds = 10;
    int clients = 50;
    int lines = 60;
    int port = 0;
    QString nick;
    for (int i = 2; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::min(600.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--clients") == 0 && hasValue)
            clients = std::clamp(std::atoi(argv[++i]), 2, 255);
        else if (std::strcmp(argv[i], "--lines") == 0 && hasValue)
            lines = std::clamp(std::atoi(argv[++i]), 1, 1000);
        else if (std::strcmp(argv[i], "--port") == 0 && hasValue)
            port = std::clamp(std::atoi(argv[++i]), 0, 65535);
        else if (std::strcmp(argv[i], "--nick") == 0 && hasValue)
            nick = QString::fromLocal8Bit(argv[++i]);
    }
    if (mode == "timer")
        return timer(argc, argv, seconds);
    if (mode == "wake")
        return wake(argc, argv, seconds);
    if (mode == "fanout")
        return fanout(argc, argv, clients, lines, quint16(port));
    if (mode == "host")
        return host(argc, argv, quint16(port), seconds, nick.isEmpty() ? u"Хост"_s : nick);
    if (mode == "join" && port != 0)
        return join(argc, argv, quint16(port), nick.isEmpty() ? u"Хост"_s : nick);
    std::fprintf(stderr, "bench_platform: unknown mode %s\n", mode.c_str());
    return 2;
}
