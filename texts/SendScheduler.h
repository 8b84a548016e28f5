#pragma once

#include <QHash>
#include <QObject>
#include <memory>

namespace texts {

class DeadlineTimer;
class SendWorkers;
class TextLink;
class Timeline;

// Wakes the links whose next text's turn has come, at that turn to the nanosecond, from
// one timer for all of them: a host with hundreds of clients pays for one timer, not hundreds. With
// worker threads, the texts due together are handed to the kernel on all of them at once.
class SendScheduler : public QObject
{
    Q_OBJECT
public:
    // `workerThreads` 0: every write on the calling thread.
    explicit SendScheduler(Timeline &timeline, int workerThreads = 0, QObject *parent = nullptr);
    ~SendScheduler() override;

    // The link's texts are pumped again at dueNs (steady clock).
    void wakeAt(TextLink *link, qint64 dueNs);
    // The link's quiet time is looked at again at dueNs (TextLink::quietTimeCame), by the
    // same timer: a link reading on arrival needs no timer of its own.
    void quietAt(TextLink *link, qint64 dueNs);
    void forget(TextLink *link);

    // Until writeHeld(), a text sent waits for it instead of being written at once: the
    // texts of one poll then go out together, on every thread at once.
    void hold() { m_holding = true; }
    bool isHolding() const { return m_holding; }
    // Writes every held text whose turn has come, and holds no more.
    void writeHeld();

private:
    void onTimeout();
    void armFor(qint64 dueNs);
    void armForEarliest();

    Timeline &m_timeline;
    QHash<TextLink *, qint64> m_due;
    QHash<TextLink *, qint64> m_quiet;
    DeadlineTimer *m_timer;
    std::unique_ptr<SendWorkers> m_workers;
    bool m_holding = false;
};

} // namespace texts
