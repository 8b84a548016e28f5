#pragma once

// Tells the start-up bench when the first window is on screen. The expose event comes
// before the window paints; a zero timer queued then runs once that first frame is done.
// Every bench window uses it, so all are timed the same way.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

inline long peakRssKb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

inline long long monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The value of --exit-after-ms MS, 300 without it.
inline int exitAfterMsFrom(int argc, char *argv[])
{
    int exitAfterMs = 300;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--exit-after-ms") == 0)
            exitAfterMs = std::atoi(argv[i + 1]);
    }
    return exitAfterMs;
}

// Installed on the application: prints SHOWN_NS=<CLOCK_MONOTONIC ns> after the first
// frame, then VMHWM_KB=<peak RSS> and quits exitAfterMs later; with 0, at once (the
// whole process's time is then its start-up and its teardown).
class ExposeProbe : public QObject
{
public:
    explicit ExposeProbe(int exitAfterMs)
        : m_exitAfterMs(exitAfterMs)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Expose && watched->isWindowType()
            && static_cast<QWindow *>(watched)->isExposed()) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("SHOWN_NS=%lld\n", monotonicNs());
                std::fflush(stdout);
                if (m_exitAfterMs <= 0) {
                    quit();
                    return;
                }
                QTimer::singleShot(m_exitAfterMs, this, [] { quit(); });
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void quit()
    {
        std::printf("VMHWM_KB=%ld\n", peakRssKb());
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    int m_exitAfterMs;
    bool m_seen = false;
};

} // namespace bench
