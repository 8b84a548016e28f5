// The host under floods: its tick time, the event loop's lag and its memory while
// hostile peers (the tests' hostile_peers) flood it, one row per flood.
//
//   bench_floods --peers PATH/hostile_peers [--seconds S] [--kernel-only]
//
// Prints one Markdown table row per flood: the ticks, the median and the longest tick
// (the host's poll itself), the longest lag of a 10 ms timer, the RSS at the start and
// its peak, the boxes open at the end and the errors sent to the standard error stream.
// Then the kernel's memory: readers that never read and a long line a second, with the
// bytes the kernel holds to send on this process's sockets (SIOCOUTQ summed), the
// machine's TCP memory (/proc/net/sockstat "mem", every process's), the RSS, and how many
// of the lines an honest reader at full speed got. Last, by the send buffer a socket asks
// for: how fast a reader at full speed gets 1 MiB, and what the kernel holds for a
// stalled one.

#include "app/MainUnit.h"
#include "app/MessageBoxReporter.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "peer/Loopback.h"
#include "server/ChatHost.h"
#include "texts/Listener.h"
#include "texts/Ticker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What the kernel holds to send on every socket of this process.
qint64 kernelSendQueueKiB()
{
    qint64 bytes = 0;
    const QStringList fds
        = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        struct stat info = {};
        int queued = 0;
        if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)
            && ::ioctl(fd, SIOCOUTQ, &queued) == 0)
            bytes += queued;
    }
    return bytes / 1024;
}

// The machine's TCP memory, in KiB (pages of 4 KiB).
qint64 tcpMemoryKiB()
{
    QFile sockstat(QStringLiteral("/proc/net/sockstat"));
    if (!sockstat.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : sockstat.readAll().split('\n')) {
        if (!line.startsWith("TCP:"))
            continue;
        const QList<QByteArray> words = line.simplified().split(' ');
        const qsizetype at = words.indexOf("mem");
        if (at >= 0 && at + 1 < words.size())
            return words[at + 1].toLongLong() * 4;
    }
    return -1;
}

int stalledReader(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return fd;
}

// `readers` that never read, and a chat line of `lineBytes` a second for `seconds`.
void runKernelRow(int readers, qsizetype lineBytes, int seconds)
{
    MessageBoxReporter boxes;
    int toStderr = 0;
    boxes.setOverflow([&](const QString &) { ++toStderr; });
    TForm1 form;
    form.setErrorReporter(&boxes);
    form.show();
    form.PortEdit->setText(QString::number(peer::freePort()));
    form.ServerBtn->click();
    const quint16 port = form.Host->port();
    const QByteArray line = "0[12:00:00]  feeder:  " + QByteArray(lineBytes - 22, 'f');

    // The honest reader counts the lines whole; the feeder reads what it is sent too.
    int honestLines = 0;
    QByteArray tail;
    QTcpSocket honest, feeder;
    QObject::connect(&honest, &QTcpSocket::readyRead, &form, [&] {
        const QByteArray got = tail + honest.readAll();
        if (got.startsWith('1') && tail.isEmpty())
            honest.write("1honest");
        honestLines += int(got.count("feeder:  ")) - int(tail.count("feeder:  "));
        tail = got.right(16);
    });
    QObject::connect(&feeder, &QTcpSocket::readyRead, &form, [&] {
        if (feeder.readAll().startsWith('1'))
            feeder.write("1feeder");
    });
    honest.connectToHost(QHostAddress::LocalHost, port);
    feeder.connectToHost(QHostAddress::LocalHost, port);
    spinUntil([&] { return form.Host->UserListText.count('\x98') == 3; }, 10000);
    // The whole line goes to the kernel in one send, and so to the host in one burst.
    const int feederBuffer = 4 * int(lineBytes);
    ::setsockopt(
        int(feeder.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &feederBuffer, sizeof feederBuffer);
    const qint64 rssStart = rssKiB();
    const qint64 tcpStart = tcpMemoryKiB();

    std::vector<int> stalled;
    for (int i = 0; i < readers; ++i) {
        stalled.push_back(stalledReader(port));
        if (i % 50 == 49)
            spinUntil([] { return false; }, 20);
    }
    spinUntil([&] { return form.Host->ServerSocket->linkCount() >= readers + 2; }, 30000);
    const qsizetype connected = form.Host->ServerSocket->linkCount() - 2;

    qint64 rssPeak = rssKiB(), queuedPeak = 0, tcpPeak = tcpMemoryKiB();
    int sent = 0, cut = 0;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000) {
        if (run.elapsed() >= sent * 1000) {
            const ssize_t n = ::send(int(feeder.socketDescriptor()), line.constData(),
                size_t(line.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            cut += n != line.size();
            ++sent;
        }
        spinUntil([] { return false; }, 100);
        rssPeak = std::max(rssPeak, rssKiB());
        queuedPeak = std::max(queuedPeak, kernelSendQueueKiB());
        tcpPeak = std::max(tcpPeak, tcpMemoryKiB());
    }
    spinUntil([&] { return honestLines >= sent; }, 5000);
    std::printf("| %d stalled (%lld connected), a %lld KiB line a second | %d | %d | %lld | %lld "
                "| %lld | %lld | %lld | %d |\n",
        readers, qlonglong(connected), qlonglong(lineBytes / 1024), sent, honestLines,
        queuedPeak / 1024, tcpStart / 1024, tcpPeak / 1024, rssStart / 1024, rssPeak / 1024,
        toStderr);
    if (cut > 0)
        std::printf("(%d lines did not go to the kernel whole)\n", cut);
    std::fflush(stdout);
    for (const int fd : stalled)
        ::close(fd);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            delete w;
}

// A connected pair on loopback whose sending end asks for `sendBuffer` and reading end
// for `receiveBuffer` (0: the kernel's default, which grows).
std::pair<int, int> loopbackPair(int sendBuffer, int receiveBuffer = 0)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::connect(reader, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const int sender = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ::close(listener);
    if (sendBuffer > 0)
        ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return { sender, reader };
}

// How fast a reader at full speed gets one write of `bytes` (ms, best and mean of
// `runs`), and how much the kernel holds for a reader that does not read (KiB).
void runSendBufferRow(int sendBuffer, std::size_t bytes, int runs)
{
    const std::vector<char> data(bytes, 'x');
    double best = 1e9, sum = 0;
    for (int run = 0; run < runs; ++run) {
        const auto [sender, reader] = loopbackPair(sendBuffer);
        std::thread readAll([reader = reader, bytes] {
            std::vector<char> buffer(1 << 20);
            for (std::size_t got = 0; got < bytes;) {
                const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                got += std::size_t(n);
            }
        });
        QElapsedTimer t;
        t.start();
        for (std::size_t sent = 0; sent < bytes;) {
            const ssize_t n = ::send(sender, data.data() + sent, bytes - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += std::size_t(n);
            else if (errno == EAGAIN) {
                pollfd writable { sender, POLLOUT, 0 };
                ::poll(&writable, 1, 1000);
            } else
                break;
        }
        readAll.join();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        best = std::min(best, ms);
        sum += ms;
        ::close(sender);
        ::close(reader);
    }
    // The reader stalls; its receive buffer is kept small, as a stalled client's would be.
    const auto [sender, reader] = loopbackPair(sendBuffer, 4096);
    int kept = 0;
    socklen_t size = sizeof kept;
    ::getsockopt(sender, SOL_SOCKET, SO_SNDBUF, &kept, &size);
    std::size_t taken = 0;
    for (ssize_t n; (n = ::send(sender, data.data(), data.size(), MSG_NOSIGNAL)) > 0;)
        taken += std::size_t(n);
    int queued = 0;
    ::ioctl(sender, SIOCOUTQ, &queued);
    std::printf("| %s | %d | %.2f / %.2f | %d |\n",
        sendBuffer > 0 ? QByteArray::number(sendBuffer / 1024).append(" KiB").constData()
                       : "default (grows)",
        kept / 1024, best, sum / runs, queued / 1024);
    ::close(sender);
    ::close(reader);
}

struct Row
{
    QString name;
    QStringList peers; // after the port
};

void runRow(const Row &row, const QString &peersPath, int seconds)
{
    MessageBoxReporter boxes;
    int toStderr = 0;
    boxes.setOverflow([&](const QString &) { ++toStderr; });
    TForm1 form;
    form.setErrorReporter(&boxes);
    form.show();
    form.PortEdit->setText(QString::number(peer::freePort()));
    form.ServerBtn->click();
    const quint16 port = form.Host->port();

    // The host's poll, timed: the window's timer drives it through here instead.
    QObject::disconnect(form.Host->ServerTimer, &texts::Ticker::timeout, form.Host, nullptr);
    std::vector<double> tickMs;
    qint64 peak = rssKiB();
    QObject::connect(form.Host->ServerTimer, &texts::Ticker::timeout, &form, [&] {
        QElapsedTimer t;
        t.start();
        form.Host->ServerTimerTimer();
        tickMs.push_back(double(t.nsecsElapsed()) / 1e6);
        peak = std::max(peak, rssKiB());
    });
    double worstLagMs = 0;
    QElapsedTimer sinceLast;
    QTimer lag;
    QObject::connect(&lag, &QTimer::timeout, &form, [&] {
        if (sinceLast.isValid())
            worstLagMs = std::max(worstLagMs, double(sinceLast.nsecsElapsed()) / 1e6 - 10);
        sinceLast.start();
    });

    // Two who chat and answer.
    QTcpSocket chatters[2];
    for (QTcpSocket &c : chatters) {
        QObject::connect(&c, &QTcpSocket::readyRead, &form, [&c] {
            if (c.readAll().startsWith('1'))
                c.write("1chatter");
        });
        c.connectToHost(QHostAddress::LocalHost, port);
    }
    spinUntil([&] { return form.Host->UserListText.count('\x98') == 3; }, 10000);
    const qint64 start = rssKiB();
    peak = start;
    tickMs.clear();
    lag.start(10);

    QProcess peers;
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!row.peers.isEmpty()) {
        peers.start(peersPath, QStringList { QString::number(port) } + row.peers);
        peers.waitForStarted();
    }
    QElapsedTimer run;
    run.start();
    spinUntil(
        [&] {
            return row.peers.isEmpty() ? run.elapsed() > seconds * 1000
                                       : peers.state() == QProcess::NotRunning;
        },
        (seconds + 60) * 1000);

    int open = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            ++open;
    std::vector<double> sorted = tickMs;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double worst = sorted.empty() ? 0 : sorted.back();
    std::printf("| %s | %zu | %.2f | %.1f | %.1f | %lld | %lld | %d | %d |\n",
        row.name.toUtf8().constData(), tickMs.size(), median, worst, worstLagMs, start / 1024,
        peak / 1024, open, toStderr);
    std::fflush(stdout);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            delete w;
}

} // namespace

int main(int argc, char **argv)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    QApplication app(argc, argv);
    prepareApplication(app);
    QString peersPath;
    int seconds = 10;
    const QStringList args = app.arguments();
    const bool kernelOnly = args.contains(QLatin1String("--kernel-only"));
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--peers"))
            peersPath = args[++i];
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[++i].toInt();
    }
    if (peersPath.isEmpty() && !kernelOnly) {
        std::fprintf(stderr,
            "usage: bench_floods --peers PATH/hostile_peers [--seconds S] | --kernel-only\n");
        return 2;
    }
    const QString s = QString::number(seconds);
    const Row rows[] = {
        { QStringLiteral("idle, two chatters"), {} },
        { QStringLiteral("box flood: 50 clients, texts of no kind every 20 ms"),
            { "nondigit", "50", "0", s } },
        { QStringLiteral("box flood: waves of 80 clients that reset"), { "resets", "80", "0", s } },
        { QStringLiteral("memory flood: 400 that never read, 512 KiB lines"),
            { "nonreaders", "400", "524288", s } },
        { QStringLiteral("memory flood: one 100 MB line"), { "line", "1", "104857600", s } },
        { QStringLiteral("1 MB/s of spaceless lines"), { "stream", "1", "1048576", s } },
    };
    if (!kernelOnly)
        std::printf("| flood (%d s) | ticks | median tick ms | longest tick ms | longest lag ms "
                    "| RSS start MiB | RSS peak MiB | boxes open | errors to stderr |\n",
            seconds);
    if (!kernelOnly) {
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        for (const Row &row : rows)
            runRow(row, peersPath, seconds);
    }

    std::printf("\n| kernel memory (%d s) | lines sent | lines the honest reader got "
                "| kernel send queues peak MiB | machine TCP memory start MiB | its peak MiB "
                "| RSS start MiB | RSS peak MiB | errors to stderr |\n",
        seconds);
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    runKernelRow(1000, 256 * 1024, seconds);

    std::printf(
        "\n| SO_SNDBUF | kernel keeps KiB | 1 MiB to a reader at full speed, best / mean ms "
        "| held for a stalled reader KiB |\n");
    std::printf("|---|---|---|---|\n");
    for (const int sendBuffer : { 16 * 1024, 32 * 1024, 64 * 1024, 128 * 1024, 256 * 1024, 0 })
        runSendBufferRow(sendBuffer, 1024 * 1024, 20);
    return 0;
}
