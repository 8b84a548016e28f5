// The host under floods: its tick time, the event loop's lag and its memory while
// hostile peers (the tests' hostile_peers) flood it, one row per flood.
//
//   bench_floods --peers PATH/hostile_peers [--seconds S]
//
// Prints one Markdown table row per flood: the ticks, the median and the longest tick
// (the host's poll itself), the longest lag of a 10 ms timer, the RSS at the start and
// its peak, the boxes open at the end and the errors sent to the standard error stream.

#include "app/MainUnit.h"
#include "app/MessageBoxReporter.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "server/ChatHost.h"

#include <QApplication>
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
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
    form.PortEdit->setText(QString::number(freePort()));
    form.ServerBtn->click();
    const quint16 port = form.Host->port();

    // The host's poll, timed: the window's timer drives it through here instead.
    QObject::disconnect(form.Host->ServerTimer, &QTimer::timeout, form.Host, nullptr);
    std::vector<double> tickMs;
    qint64 peak = rssKiB();
    QObject::connect(form.Host->ServerTimer, &QTimer::timeout, &form, [&] {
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
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--peers"))
            peersPath = args[++i];
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[++i].toInt();
    }
    if (peersPath.isEmpty()) {
        std::fprintf(stderr, "usage: bench_floods --peers PATH/hostile_peers [--seconds S]\n");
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
    std::printf("| flood (%d s) | ticks | median tick ms | longest tick ms | longest lag ms "
                "| RSS start MiB | RSS peak MiB | boxes open | errors to stderr |\n",
        seconds);
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Row &row : rows)
        runRow(row, peersPath, seconds);
    return 0;
}
