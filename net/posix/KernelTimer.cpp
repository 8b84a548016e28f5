#include "net/KernelTimer.h"

#include "net/SteadyClock.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace net {

namespace {

itimerspec at(qint64 ns)
{
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(ns / 1'000'000'000);
    spec.it_value.tv_nsec = long(ns % 1'000'000'000);
    return spec;
}

} // namespace

// A timerfd on CLOCK_MONOTONIC, the clock of std::chrono::steady_clock on Linux; without
// one, Qt's precise timer.
struct KernelTimer::Native
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *fallback = nullptr;
};

KernelTimer::KernelTimer(QObject *parent)
    : QObject(parent)
    , m_native(std::make_unique<Native>())
{
    Native &native = *m_native;
    native.fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (native.fd >= 0) {
        native.notifier = new QSocketNotifier(native.fd, QSocketNotifier::Read, this);
        connect(native.notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // Nothing to read: a deadline moved or stopped after it fired.
            if (::read(m_native->fd, &expirations, sizeof expirations) == sizeof expirations)
                expired();
        });
        return;
    }
    // Without it nothing would ever be sent again: the wait goes on, a little later.
    const SocketError error = SocketError::call(errno, "timerfd_create");
    native.fallback = new QTimer(this);
    native.fallback->setSingleShot(true);
    native.fallback->setTimerType(Qt::PreciseTimer);
    connect(native.fallback, &QTimer::timeout, this, [this] {
        // Qt counts whole milliseconds, and may count them early.
        if (steadyNs() < m_dueNs)
            wakeAt(m_dueNs);
        else
            expired();
    });
    // Told once the event loop runs, when whoever made it listens.
    QMetaObject::invokeMethod(
        this, [this, error] { Q_EMIT failed(error); }, Qt::QueuedConnection);
}

KernelTimer::~KernelTimer()
{
    delete m_native->notifier;
    if (m_native->fd >= 0)
        ::close(m_native->fd);
}

void KernelTimer::wakeAt(qint64 dueNs)
{
    m_dueNs = dueNs;
    m_active = true;
    if (m_native->fallback) {
        const qint64 leftNs = std::max<qint64>(0, dueNs - steadyNs());
        m_native->fallback->start(
            int(std::min<qint64>((leftNs + 999'999) / 1'000'000, std::numeric_limits<int>::max())));
        return;
    }
    // 0 would disarm the timer: a deadline long past is still one.
    const itimerspec spec = at(std::max<qint64>(1, dueNs));
    ::timerfd_settime(m_native->fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void KernelTimer::stop()
{
    // Not armed: it fired and was read, or was stopped already.
    if (!m_active)
        return;
    m_active = false;
    if (m_native->fallback) {
        m_native->fallback->stop();
        return;
    }
    const itimerspec spec {};
    ::timerfd_settime(m_native->fd, 0, &spec, nullptr);
}

void KernelTimer::expired()
{
    if (!m_active)
        return;
    m_active = false;
    Q_EMIT timeout();
}

} // namespace net
