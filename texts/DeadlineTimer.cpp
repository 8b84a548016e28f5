#include "texts/DeadlineTimer.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace texts {

namespace {

itimerspec at(qint64 ns)
{
    itimerspec spec {};
    spec.it_value.tv_sec = time_t(ns / 1'000'000'000);
    spec.it_value.tv_nsec = long(ns % 1'000'000'000);
    return spec;
}

} // namespace

DeadlineTimer::DeadlineTimer(QObject *parent)
    : QObject(parent)
    , m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    , m_notifier(new QSocketNotifier(m_fd, QSocketNotifier::Read, this))
{
    // Without a timerfd (no descriptor left) nothing would ever be sent again.
    Q_ASSERT(m_fd >= 0);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeadlineTimer::expired);
}

DeadlineTimer::~DeadlineTimer()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void DeadlineTimer::wakeAt(qint64 dueNs)
{
    m_dueNs = dueNs;
    m_active = true;
    // 0 would disarm the timer: a deadline long past is still one.
    const itimerspec spec = at(std::max<qint64>(1, dueNs));
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void DeadlineTimer::stop()
{
    // Not armed: it fired and was read, or was stopped already.
    if (!m_active)
        return;
    m_active = false;
    const itimerspec spec {};
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
}

void DeadlineTimer::expired()
{
    std::uint64_t expirations = 0;
    // Nothing to read: a deadline moved or stopped after it fired.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || !m_active)
        return;
    m_active = false;
    Q_EMIT timeout();
}

} // namespace texts
