#include "texts/SendTurns.h"

#include "texts/Framing.h"

#include <QList>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace texts {

namespace {

// Senders due this close together are woken in one go.
constexpr qint64 BatchNs = MaxEarlyNs;

} // namespace

SendTurns::SendTurns(Timeline &timeline, int workerThreads)
    : m_timeline(timeline)
    , m_workers(timeline, workerThreads)
    , m_together(workerThreads > 0)
{ }

SendTurns::~SendTurns()
{
    if (m_armed)
        m_timeline.cancel(*this);
}

void SendTurns::join(Sender &sender)
{
    m_order.insert(&sender, ++m_joined);
}

void SendTurns::leave(Sender &sender)
{
    m_order.remove(&sender);
    m_due.remove(&sender);
}

void SendTurns::wakeAt(Sender &sender, qint64 dueNs)
{
    Q_ASSERT(m_order.contains(&sender));
    m_due.insert(&sender, dueNs);
    if (!m_armed || dueNs < m_armedNs)
        armFor(dueNs);
}

void SendTurns::writeHeld()
{
    m_holding = false;
    if (std::exchange(m_armed, false))
        m_timeline.cancel(*this);
    wakeDue();
}

void SendTurns::deadlineCame()
{
    m_armed = false;
    wakeDue();
}

void SendTurns::wakeDue()
{
    const qint64 now = m_timeline.nowNs();
    QList<Sender *> due;
    for (auto it = m_due.begin(); it != m_due.end();) {
        if (it.value() <= now + BatchNs) {
            due.append(it.key());
            it = m_due.erase(it);
        } else {
            ++it;
        }
    }
    // In the order the senders came, so that failures are handled in that order.
    std::sort(due.begin(), due.end(),
        [this](Sender *a, Sender *b) { return m_order.value(a) < m_order.value(b); });
    if (!m_together) {
        // Each at its own moment. A write may fail and close its link, or set its next turn.
        for (Sender *sender : std::as_const(due)) {
            SendWorkers::Job job;
            if (!sender->beginWrite(m_timeline.nowNs(), job))
                continue;
            m_workers.send(job);
            sender->endWrite(job);
        }
    } else {
        std::vector<SendWorkers::Job> jobs;
        QList<Sender *> writing;
        jobs.reserve(size_t(due.size()));
        for (Sender *sender : std::as_const(due)) {
            SendWorkers::Job job;
            if (sender->beginWrite(now + BatchNs, job)) {
                jobs.push_back(job);
                writing.append(sender);
            }
        }
        m_workers.run(jobs);
        for (qsizetype i = 0; i < writing.size(); ++i)
            writing[i]->endWrite(jobs[size_t(i)]);
    }
    // Afresh: a turn set meanwhile may be later than one that was not yet due.
    armForEarliest();
}

void SendTurns::armForEarliest()
{
    if (m_due.isEmpty()) {
        if (std::exchange(m_armed, false))
            m_timeline.cancel(*this);
        return;
    }
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const qint64 dueNs : std::as_const(m_due))
        earliest = std::min(earliest, dueNs);
    armFor(earliest);
}

void SendTurns::armFor(qint64 dueNs)
{
    m_armedNs = dueNs;
    m_armed = true;
    m_timeline.wakeAt(*this, dueNs);
}

} // namespace texts
