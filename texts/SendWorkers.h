#pragma once

#include "net/LinkFigures.h"
#include "net/SendLoop.h"

#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace net {
class Pipe;
}

namespace texts {

class Timeline;

// A few threads that hand many connections' bytes to the kernel at once: a line due
// for hundreds of clients costs the window's thread the time of its share of the
// send calls, not of all of them. Only the pipes' sendNow() runs on them; every queue,
// gap and failure stays with the connections on the window's thread, which waits
// for the batch to finish.
class SendWorkers
{
public:
    struct Job
    {
        const net::Pipe *pipe = nullptr; // its sendNow(), from any thread
        const char *data = nullptr;
        qsizetype size = 0;
        net::SendResult result {};
        qint64 leftNs = 0; // on the timeline, once the send returned
        bool withFigures = false; // the link's figures are asked right after the send
        net::LinkFigures figures {};
    };

    // About as many threads as there are cores to spare among those this process may
    // run on, at least one, at most four.
    static int defaultThreads();

    // The threads start with the first batch large enough to share out; 0: every job on
    // the calling thread. The times they stamp are `timeline`'s.
    explicit SendWorkers(const Timeline &timeline, int threads = defaultThreads());
    ~SendWorkers();
    SendWorkers(const SendWorkers &) = delete;
    SendWorkers &operator=(const SendWorkers &) = delete;

    // Writes every job, without blocking; returns once all are done. Few jobs are
    // done on the calling thread alone.
    void run(std::vector<Job> &jobs);
    // Writes one job on the calling thread.
    void send(Job &job) const;

private:
    void startThreads();
    void work();
    // Takes jobs of the batch until none is left.
    void takeJobs(std::vector<Job> &jobs);

    const Timeline &m_timeline;
    int m_wanted; // threads not started yet
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Guarded by the mutex: the batch, and the threads that took it and are not done.
    std::vector<Job> *m_jobs = nullptr;
    std::uint64_t m_batch = 0;
    int m_taking = 0;
    bool m_stopping = false;
    // The batch's jobs are taken and counted without the mutex: threads that took turns
    // at it slept on it, a wake-up each time, several times a batch.
    std::atomic<std::size_t> m_next = 0;
    std::atomic<std::size_t> m_finished = 0;
};

} // namespace texts
