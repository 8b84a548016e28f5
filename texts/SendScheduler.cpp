#include "texts/SendScheduler.h"

#include "texts/DeadlineTimer.h"
#include "texts/Framing.h"
#include "texts/SendWorkers.h"
#include "texts/TextLink.h"
#include "texts/Timeline.h"

#include <QList>
#include <QPointer>
#include <algorithm>
#include <limits>

namespace texts {

namespace {

// Links due this close together are woken in one go.
constexpr qint64 BatchNs = MaxEarlyNs;

} // namespace

SendScheduler::SendScheduler(Timeline &timeline, int workerThreads, QObject *parent)
    : QObject(parent)
    , m_timeline(timeline)
    , m_timer(new DeadlineTimer(this))
    , m_workers(workerThreads > 0 ? std::make_unique<SendWorkers>(workerThreads) : nullptr)
{
    connect(m_timer, &DeadlineTimer::timeout, this, &SendScheduler::onTimeout);
}

SendScheduler::~SendScheduler() = default;

void SendScheduler::wakeAt(TextLink *link, qint64 dueNs)
{
    m_due.insert(link, dueNs);
    if (!m_timer->isActive() || dueNs < m_timer->deadlineNs())
        armFor(dueNs);
}

void SendScheduler::quietAt(TextLink *link, qint64 dueNs)
{
    m_quiet.insert(link, dueNs);
    if (!m_timer->isActive() || dueNs < m_timer->deadlineNs())
        armFor(dueNs);
}

void SendScheduler::forget(TextLink *link)
{
    m_due.remove(link);
    m_quiet.remove(link);
}

void SendScheduler::writeHeld()
{
    m_holding = false;
    m_timer->stop();
    onTimeout();
}

void SendScheduler::onTimeout()
{
    const qint64 now = m_timeline.nowNs();
    // Not early: a text ends only once its quiet time has passed.
    QList<QPointer<TextLink>> quiet;
    for (auto it = m_quiet.begin(); it != m_quiet.end();) {
        if (it.value() <= now) {
            quiet.append(it.key());
            it = m_quiet.erase(it);
        } else {
            ++it;
        }
    }
    QList<TextLink *> due;
    for (auto it = m_due.begin(); it != m_due.end();) {
        if (it.value() <= now + BatchNs) {
            due.append(it.key());
            it = m_due.erase(it);
        } else {
            ++it;
        }
    }
    // In the order the links came, so that failures are handled in that order.
    std::sort(due.begin(), due.end(),
        [](const TextLink *a, const TextLink *b) { return a->order() < b->order(); });
    if (!m_workers) {
        // A pump may fail and close its link, or schedule it again.
        for (TextLink *link : std::as_const(due))
            link->pump();
    } else {
        std::vector<SendWorkers::Job> jobs;
        QList<TextLink *> writing;
        jobs.reserve(size_t(due.size()));
        for (TextLink *link : std::as_const(due)) {
            SendWorkers::Job job;
            if (link->beginWrite(now + BatchNs, job)) {
                jobs.push_back(job);
                writing.append(link);
            }
        }
        m_workers->run(jobs);
        for (qsizetype i = 0; i < writing.size(); ++i)
            writing[i]->endWrite(jobs[size_t(i)]);
    }
    // What a link does with its texts may close it, or delete it.
    for (const QPointer<TextLink> &link : std::as_const(quiet)) {
        if (link)
            link->quietTimeCame();
    }
    // Afresh: a turn set meanwhile may be later than one that was not yet due.
    armForEarliest();
}

void SendScheduler::armForEarliest()
{
    if (m_due.isEmpty() && m_quiet.isEmpty()) {
        m_timer->stop();
        return;
    }
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const qint64 dueNs : std::as_const(m_due))
        earliest = std::min(earliest, dueNs);
    for (const qint64 dueNs : std::as_const(m_quiet))
        earliest = std::min(earliest, dueNs);
    armFor(earliest);
}

void SendScheduler::armFor(qint64 dueNs)
{
    m_timer->wakeAt(dueNs);
}

} // namespace texts
