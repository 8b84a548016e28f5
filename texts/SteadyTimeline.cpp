#include "texts/SteadyTimeline.h"

#include "net/KernelTimer.h"
#include "net/SteadyClock.h"

namespace texts {

namespace {

thread_local std::weak_ptr<SteadyTimeline> threadTimeline;

} // namespace

std::shared_ptr<SteadyTimeline> SteadyTimeline::forThisThread()
{
    std::shared_ptr<SteadyTimeline> timeline = threadTimeline.lock();
    if (!timeline) {
        timeline = std::make_shared<SteadyTimeline>();
        threadTimeline = timeline;
    }
    return timeline;
}

SteadyTimeline::SteadyTimeline(QObject *parent)
    : QObject(parent)
    , m_timer(new net::KernelTimer(this))
{
    connect(m_timer, &net::KernelTimer::timeout, this, &SteadyTimeline::wakeDue);
    connect(m_timer, &net::KernelTimer::failed, this, &SteadyTimeline::failed);
}

SteadyTimeline::~SteadyTimeline() = default;

qint64 SteadyTimeline::nowNs() const
{
    return net::steadyNs();
}

void SteadyTimeline::wakeAt(Waiter &waiter, qint64 dueNs)
{
    m_deadlines.set(waiter, dueNs);
    if (!m_timer->isActive() || dueNs < m_timer->deadlineNs())
        m_timer->wakeAt(dueNs);
}

void SteadyTimeline::cancel(Waiter &waiter)
{
    // The timer may stay armed for it: waking to nothing due only arms it again.
    m_deadlines.remove(waiter);
}

void SteadyTimeline::wakeDue()
{
    const qint64 now = nowNs();
    const quint64 mark = m_deadlines.roundMark();
    // Each is taken out before it is woken: what it does may set or cancel any deadline.
    while (const auto due = m_deadlines.takeDue(now, mark))
        due->first->deadlineCame();
    armForEarliest();
}

void SteadyTimeline::armForEarliest()
{
    if (m_deadlines.isEmpty())
        m_timer->stop();
    else
        m_timer->wakeAt(m_deadlines.earliestNs());
}

} // namespace texts
