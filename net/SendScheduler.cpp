/*
 * Keeps one due time per connection and a single-shot timer shared by all of them. A timeout, or
 * writeHeld(), takes the due connections out of m_due and writes them in the order of order():
 * without workers each is pumped in turn; with workers beginWrite() fills a job, the jobs run as
 * one batch, and endWrite() gets each result.
 */
#include "net/SendScheduler.h"

#include "net/Connection.h"
#include "net/SendWorkers.h"
#include "net/Timing.h"

#include <QList>
#include <QTimer>
#include <algorithm>

namespace net {

namespace {

// Connections due this close together are woken in one go.
constexpr qint64 BatchNs = 250'000;

} // namespace

SendScheduler::SendScheduler(int workerThreads, QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_workers(workerThreads > 0 ? std::make_unique<SendWorkers>(workerThreads) : nullptr)
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SendScheduler::onTimeout);
}

SendScheduler::~SendScheduler() = default;

void SendScheduler::wakeAt(Connection *connection, qint64 dueNs)
{
    m_due.insert(connection, dueNs);
    if (!m_timer->isActive() || dueNs < m_armedNs)
        armFor(dueNs);
}

void SendScheduler::forget(Connection *connection)
{
    // The timer may stay armed for the removed entry; that timeout then simply finds nothing due
    // for it.
    m_due.remove(connection);
}

void SendScheduler::writeHeld()
{
    m_holding = false;
    m_timer->stop();
    onTimeout();
}

void SendScheduler::onTimeout()
{
    const qint64 now = timing::steadyNs();
    QList<Connection *> due;
    for (auto it = m_due.begin(); it != m_due.end();) {
        // With now at 10'000'000, a connection due at 10'200'000 goes along and one due at
        // 10'300'000 stays.
        if (it.value() <= now + BatchNs) {
            due.append(it.key());
            // Taken out before any writing starts, so that a wakeAt() made during the write leaves
            // a fresh entry.
            it = m_due.erase(it);
        } else {
            ++it;
        }
    }
    // In the order the connections came, so that failures are handled in that order.
    std::sort(due.begin(), due.end(),
        [](const Connection *a, const Connection *b) { return a->order() < b->order(); });
    if (!m_workers) {
        // A pump may fail and close its connection, or schedule it again.
        for (Connection *connection : std::as_const(due))
            connection->pump();
    } else {
        std::vector<SendWorkers::Job> jobs;
        QList<Connection *> writing;
        jobs.reserve(size_t(due.size()));
        for (Connection *connection : std::as_const(due)) {
            SendWorkers::Job job;
            if (connection->beginWrite(now + BatchNs, job)) {
                jobs.push_back(job);
                writing.append(connection);
            }
        }
        m_workers->run(jobs);
        // Both lists grew together, so jobs[i] belongs to writing[i]; connections that
        // beginWrite() turned down are in neither.
        for (qsizetype i = 0; i < writing.size(); ++i)
            writing[i]->endWrite(jobs[size_t(i)]);
    }
    if (m_due.isEmpty())
        m_timer->stop();
    else if (!m_timer->isActive())
        armFor(*std::min_element(m_due.cbegin(), m_due.cend()));
}

void SendScheduler::armFor(qint64 dueNs)
{
    m_armedNs = dueNs;
    const qint64 waitNs = std::max<qint64>(0, dueNs - timing::steadyNs());
    // Rounded up, as the timer counts whole milliseconds and rounding down could wake too early:
    // 2'500'000 ns become 3 ms, an overdue time 0.
    m_timer->start(int((waitNs + 999'999) / 1'000'000));
}

} // namespace net
