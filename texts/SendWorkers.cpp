#include "texts/SendWorkers.h"

#include "net/Pipe.h"
#include "texts/Timeline.h"

#include <QThread>
#include <algorithm>
#include <system_error>
#include <utility>

namespace texts {

namespace {

// Below this many, waking the threads would cost more than it saves.
constexpr std::size_t MinParallelJobs = 16;
// Jobs a thread takes at a time.
constexpr std::size_t JobsPerTake = 8;

} // namespace

void SendWorkers::send(Job &job) const
{
    job.result = job.pipe->sendNow(job.data, job.size);
    // A thread may be held up before or between sends: the next text's gap counts from
    // when this one really left.
    job.leftNs = m_timeline.nowNs();
    // On the same thread, so that a batch for hundreds of links costs the owner's thread
    // none of these calls either.
    if (job.withFigures)
        job.figures = job.pipe->linkFigures();
}

int SendWorkers::defaultThreads()
{
    // The cores this process may run on, not all the machine's (Qt counts them so
    // where the platform tells): pinned or in a container with fewer, more threads than
    // cores would only take turns.
    return std::clamp(QThread::idealThreadCount() - 1, 1, 4);
}

SendWorkers::SendWorkers(const Timeline &timeline, int threads)
    : m_timeline(timeline)
    , m_wanted(threads)
{ }

void SendWorkers::startThreads()
{
    // Started once, for the first batch that needs them: a window that never hosts many
    // clients never pays for them.
    const int wanted = std::exchange(m_wanted, 0);
    try {
        for (int i = 0; i < wanted; ++i)
            m_threads.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
        // Those that did start share the work; with none, the caller's thread does it.
    }
}

SendWorkers::~SendWorkers()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void SendWorkers::run(std::vector<Job> &jobs)
{
    if (jobs.size() >= MinParallelJobs && m_wanted > 0)
        startThreads();
    if (m_threads.empty() || jobs.size() < MinParallelJobs) {
        for (Job &job : jobs)
            send(job);
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_jobs = &jobs;
        m_next = 0;
        m_finished = 0;
        ++m_batch;
    }
    m_wake.notify_all();
    takeJobs(jobs);
    // Done once every job is, and no thread that took the batch still looks at it (one
    // that woke late finds nothing left, but holds the jobs until it is through).
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_finished == jobs.size() && m_taking == 0; });
    m_jobs = nullptr;
}

void SendWorkers::takeJobs(std::vector<Job> &jobs)
{
    const std::size_t size = jobs.size();
    for (;;) {
        const std::size_t first = m_next.fetch_add(JobsPerTake);
        if (first >= size)
            return;
        const std::size_t end = std::min(first + JobsPerTake, size);
        for (std::size_t i = first; i < end; ++i)
            send(jobs[i]);
        m_finished.fetch_add(end - first);
    }
}

void SendWorkers::work()
{
    std::uint64_t seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || (m_batch != seen && m_jobs); });
        if (m_stopping)
            return;
        seen = m_batch;
        std::vector<Job> &jobs = *m_jobs;
        ++m_taking;
        lock.unlock();
        takeJobs(jobs);
        lock.lock();
        // The caller is woken once, by the last thread through with the batch.
        if (--m_taking == 0 && m_finished == jobs.size())
            m_done.notify_all();
    }
}

} // namespace texts
