// The bench host: the chat's own window on the offscreen platform, hosting a chat the
// way a user starts one (the port in its field, its button clicked), so the
// code measured is the code users run.
//
//   bench_host [--port P] [--seconds S] [--ticks FILE]
//
// Prints {"pid": PID, "port": PORT} once it hosts, runs until S seconds have passed or
// SIGTERM, with --ticks appends "<start> <duration>" in ns for each poll to FILE (start
// in CLOCK_REALTIME, the clock of the load generator's kernel receive times), then
// prints {"rss_peak_kb": KB, "errors": COUNT} (the errors the window reported): one JSON
// object a line. Start-up is timed with bench_chatwindow, which starts exactly as the
// program does.

#include "ExposeProbe.h"
#include "app/ErrorReporter.h"
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "peer/Loopback.h"
#include "server/ChatHost.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QWindow>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Message boxes would cost the measured process widgets; errors go to stderr instead.
class StderrReporter : public ErrorReporter
{
public:
    int count = 0;

protected:
    void show(const QString &text) override
    {
        ++count;
        std::fprintf(stderr, "bench_host: error: %s\n", text.toUtf8().constData());
    }
};

int stopPipe[2] = { -1, -1 };

std::int64_t realtimeNs()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int port = 0;
    int seconds = 600;
    const char *ticksPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue)
            port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--ticks") == 0 && hasValue)
            ticksPath = argv[++i];
    }

    // The window takes only real ports.
    if (port == 0)
        port = peer::freePort();
    QApplication app(argc, argv);
    prepareApplication(app);

    StderrReporter reporter;
    TForm1 form;
    form.setErrorReporter(&reporter);
    form.show();
    // Without Qt Test, which the program does not link either: its memory would count
    // as the host's.
    const QDeadlineTimer shown(5000);
    while (!(form.windowHandle() && form.windowHandle()->isExposed())) {
        if (shown.hasExpired()) {
            std::fprintf(stderr, "bench_host: the window was not shown\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    form.NikEdit->setText(QStringLiteral("host"));
    form.PortEdit->setText(QString::number(port));
    form.ServerBtn->click();
    if (!form.Host->isActive()) {
        std::fprintf(stderr, "bench_host: the server did not start\n");
        return 1;
    }
    // One write per poll, twice a second: cheap next to the poll, and readable at any
    // moment by the load generator. The duration is on the monotonic clock, so that a
    // step of the wall clock cannot make a poll look long.
    int ticksFd = -1;
    std::int64_t tickStartRt = 0, tickStartMono = 0;
    if (ticksPath) {
        ticksFd = ::open(ticksPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (ticksFd < 0) {
            std::fprintf(stderr, "bench_host: cannot write %s\n", ticksPath);
            return 1;
        }
        QObject::connect(form.Host, &server::ChatHost::pollStarted, [&] {
            tickStartRt = realtimeNs();
            tickStartMono = monotonicNs();
        });
        QObject::connect(form.Host, &server::ChatHost::pollFinished, [&] {
            char line[64];
            const int n = std::snprintf(line, sizeof line, "%lld %lld\n",
                static_cast<long long>(tickStartRt),
                static_cast<long long>(monotonicNs() - tickStartMono));
            [[maybe_unused]] const ssize_t written = ::write(ticksFd, line, size_t(n));
        });
    }
    std::printf("{\"pid\": %d, \"port\": %u}\n", int(getpid()), unsigned(form.Host->port()));
    std::fflush(stdout);

    if (pipe(stopPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);

    const int rc = app.exec();
    std::printf("{\"rss_peak_kb\": %ld, \"errors\": %d}\n", bench::peakRssKb(), reporter.count);
    std::fflush(stdout);
    return rc;
}
