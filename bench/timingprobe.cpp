// The measurements behind the quiet time and the gaps (chat/Protocol.h, server/ChatHost.h):
// how far apart the pieces of one text reach a receiver, and how late a receiver that
// reads on arrival wakes. Run it alone or while
// the bench loads the machine (bench/README.md, "Why a text ends after ...").
//
//   bench_timing segments [--proxy] [--seconds S]
//       Texts of 1,500 to 32,000 bytes, each in one write, 20 ms apart, over loopback
//       (--proxy: through a relay that re-sends them in 1,448-byte writes, as Ethernet
//       delivers them); a reader on epoll reads each as it arrives. Prints the gaps
//       between two reads of one text.
//   bench_timing wake [--join PORT] [--seconds S]
//       A writer stamps 8 bytes with the time every 1 to 3 ms onto two connections: one
//       read by a thread on epoll, one by a socket notifier in the event loop of the
//       program's window (joined as the user "probe" to PORT, so that it takes that
//       chat's lines as a user's copy does; beside the load generator, tell it with
//       `bench_loadgen run --guest probe`). Prints how late each reader took the stamp.
//       What the joined window shows is bench_guestwindow's to count.
//   bench_timing timer [--seconds S]
//       The send scheduler's timer (net::KernelTimer) in an event loop, armed again
//       and again for a deadline 1 to 3 ms ahead. Prints how late it fired.
//
// Every connection is on 127.0.0.1; the process stops by itself after S seconds.

#include "app/ErrorReporter.h"
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "net/KernelTimer.h"
#include "peer/Loopback.h"

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Ns = std::int64_t;

Ns nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepNs(Ns ns)
{
    const timespec ts { time_t(ns / 1'000'000'000), long(ns % 1'000'000'000) };
    nanosleep(&ts, nullptr);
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
    std::printf("%s: n=%zu median %.1f µs, p99 %.1f µs, p99.9 %.1f µs, max %.1f µs\n", what,
        values.size(), at(0.5), at(0.99), at(0.999), double(values.back()) / 1000.0);
}

// A connected pair of loopback sockets: [0] writes, [1] reads.
std::pair<peer::Fd, peer::Fd> loopbackPair()
{
    peer::Fd listener = peer::listenLoopback(4);
    peer::Fd writer = peer::connectLoopback(peer::localPort(listener.get()), { .noDelay = true });
    peer::Fd reader = peer::acceptOne(listener.get(), { .noDelay = true });
    if (!writer.valid() || !reader.valid()) {
        std::fprintf(stderr, "bench_timing: no loopback connection\n");
        std::exit(1);
    }
    return { std::move(writer), std::move(reader) };
}

int segments(bool proxy, double seconds)
{
    // Named, not bound: clang before 16 cannot capture a structured binding in a lambda.
    auto first = loopbackPair();
    auto second = proxy ? loopbackPair() : std::pair<peer::Fd, peer::Fd> {};
    peer::Fd &writer = first.first;
    peer::Fd &relayIn = first.second;
    peer::Fd &relayOut = second.first;
    peer::Fd &reader = second.second;
    const int readFd = proxy ? reader.get() : relayIn.get();
    std::atomic<bool> stop { false };

    std::vector<size_t> sizes;
    const Ns end = nowNs() + Ns(seconds * 1e9);
    std::thread sender([&] {
        std::mt19937 random(7);
        std::string text;
        while (nowNs() < end) {
            const size_t size = 1500 + random() % 30501;
            text.assign(size, 'x');
            sizes.push_back(size);
            if (!peer::sendAll(writer.get(), text))
                break;
            sleepNs(20'000'000);
        }
        sleepNs(100'000'000);
        stop = true;
    });
    // The relay re-sends every byte at once, in writes of at most one Ethernet segment.
    std::thread relay;
    if (proxy) {
        relay = std::thread([&, in = relayIn.get(), out = relayOut.get()] {
            char buf[65536];
            while (!stop) {
                if (!peer::isReadable(in, 10))
                    continue;
                const peer::Received got = peer::receiveSome(in, buf, sizeof buf);
                if (got.status != peer::Received::Data)
                    continue;
                for (size_t at = 0; at < got.size; at += 1448) {
                    if (!peer::sendAll(
                            out, std::string_view(buf + at, std::min<size_t>(1448, got.size - at))))
                        return;
                }
            }
        });
    }
    // Reads on arrival; a read more than 10 ms after the last one starts the next text.
    std::vector<Ns> gaps;
    int texts = 0, inPieces = 0, reads = 0;
    {
        peer::setNonBlocking(readFd);
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev { .events = EPOLLIN, .data = { .fd = readFd } };
        epoll_ctl(ep, EPOLL_CTL_ADD, readFd, &ev);
        char buf[65536];
        Ns last = 0;
        int readsOfText = 0;
        while (!stop) {
            epoll_event got {};
            if (epoll_wait(ep, &got, 1, 10) <= 0)
                continue;
            const peer::Received r = peer::receiveSome(readFd, buf, sizeof buf);
            if (r.status != peer::Received::Data)
                continue;
            const Ns now = nowNs();
            ++reads;
            if (last == 0 || now - last > 10'000'000) {
                ++texts;
                if (readsOfText > 1)
                    ++inPieces;
                readsOfText = 0;
            } else {
                gaps.push_back(now - last);
            }
            ++readsOfText;
            last = now;
        }
        if (readsOfText > 1)
            ++inPieces;
        ::close(ep);
    }
    sender.join();
    if (relay.joinable())
        relay.join();
    std::printf("%s: %d texts of 1500-32000 bytes in %d reads, %d in more than one read\n",
        proxy ? "through the 1448-byte relay" : "loopback", texts, reads, inPieces);
    printQuantiles("  gap between two reads of one text", gaps);
    return 0;
}

// Message boxes would need a user; errors go to stderr.
class StderrReporter : public ErrorReporter
{
protected:
    void show(const QString &text) override
    {
        std::fprintf(stderr, "bench_timing: error: %s\n", text.toUtf8().constData());
    }
};

int wake(int argc, char **argv, int joinPort, double seconds)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareApplication(app);
    StderrReporter reporter;
    TForm1 form;
    form.setErrorReporter(&reporter);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, 5000))
        return 1;
    if (joinPort > 0) {
        form.NikEdit->selectAll();
        QTest::keyClicks(form.NikEdit, QStringLiteral("probe"));
        form.PortEdit->selectAll();
        QTest::keyClicks(form.PortEdit, QString::number(joinPort));
        QTest::mouseClick(form.ClientBtn, Qt::LeftButton);
    }

    // Named, not bound, for the lambdas (as in segments()).
    auto raws = loopbackPair();
    auto qts = loopbackPair();
    peer::Fd &rawWriter = raws.first;
    peer::Fd &rawReader = raws.second;
    peer::Fd &qtWriter = qts.first;
    peer::Fd &qtReader = qts.second;
    peer::setNonBlocking(rawReader.get());
    peer::setNonBlocking(qtReader.get());
    std::atomic<bool> stop { false };
    const Ns end = nowNs() + Ns(seconds * 1e9);

    std::thread writer([&] {
        std::mt19937 random(11);
        while (nowNs() < end) {
            const Ns stamp = nowNs();
            const std::string_view bytes(reinterpret_cast<const char *>(&stamp), sizeof stamp);
            peer::sendAll(rawWriter.get(), bytes);
            peer::sendAll(qtWriter.get(), bytes);
            sleepNs(1'000'000 + Ns(random() % 2'000'000));
        }
        stop = true;
    });
    // Each read takes every stamp waiting; the oldest one tells how late the reader woke.
    const auto lateness = [](int fd, std::vector<Ns> &out) {
        char buf[4096];
        const peer::Received r = peer::receiveSome(fd, buf, sizeof buf);
        if (r.status != peer::Received::Data || r.size < sizeof(Ns))
            return;
        Ns stamp = 0;
        std::memcpy(&stamp, buf, sizeof stamp);
        out.push_back(nowNs() - stamp);
    };
    std::vector<Ns> raw, window;
    std::thread rawThread([&] {
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev { .events = EPOLLIN, .data = { .fd = rawReader.get() } };
        epoll_ctl(ep, EPOLL_CTL_ADD, rawReader.get(), &ev);
        while (!stop) {
            epoll_event got {};
            if (epoll_wait(ep, &got, 1, 10) > 0)
                lateness(rawReader.get(), raw);
        }
        ::close(ep);
    });
    QSocketNotifier notifier(qtReader.get(), QSocketNotifier::Read);
    QObject::connect(
        &notifier, &QSocketNotifier::activated, &app, [&] { lateness(qtReader.get(), window); });
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (stop)
            app.quit();
    });
    done.start(50);
    app.exec();
    writer.join();
    rawThread.join();
    printQuantiles("raw reader on epoll, wake-up delay", raw);
    printQuantiles(joinPort > 0 ? "the program's client window (joined), wake-up delay"
                                : "the program's window (alone), wake-up delay",
        window);
    return 0;
}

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

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: bench_timing segments [--proxy] | wake [--join PORT] | timer [--seconds S]\n");
        return 2;
    }
    const std::string mode = argv[1];
    bool proxy = false;
    int joinPort = 0;
    double seconds = 10;
    for (int i = 2; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--proxy") == 0)
            proxy = true;
        else if (std::strcmp(argv[i], "--join") == 0 && hasValue)
            joinPort = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::min(120.0, std::atof(argv[++i]));
    }
    alarm(unsigned(seconds) + 30);
    if (mode == "segments")
        return segments(proxy, seconds);
    if (mode == "wake")
        return wake(argc, argv, joinPort, seconds);
    if (mode == "timer")
        return timer(argc, argv, seconds);
    std::fprintf(stderr, "bench_timing: unknown mode %s\n", mode.c_str());
    return 2;
}
