#pragma once

#include "texts/SendWorkers.h"
#include "texts/Timeline.h"

#include <QHash>

namespace texts {

// The turns of the texts that one owner's links send: wakes each link whose next text's
// turn has come, at that turn to the nanosecond, from one deadline on the timeline for all
// of them, so that a host with hundreds of clients pays for one. Links due within
// MaxEarlyNs of each other are woken in one go, in the order they joined; with worker
// threads their texts are handed to the kernel on all of them at once.
class SendTurns final : private Timeline::Waiter
{
public:
    // What a link's send half does at its turn.
    class Sender
    {
    public:
        // What is due by `dueNs` becomes `job`; false: nothing to write now (the sender has
        // asked for its next turn, if it has one).
        virtual bool beginWrite(qint64 dueNs, SendWorkers::Job &job) = 0;
        // What the kernel made of it.
        virtual void endWrite(const SendWorkers::Job &job) = 0;

    protected:
        ~Sender() = default;
    };

    // `workerThreads` 0: every write on the calling thread, each when its sender's turn
    // has come, never before.
    explicit SendTurns(Timeline &timeline, int workerThreads = 0);
    ~SendTurns();
    SendTurns(const SendTurns &) = delete;
    SendTurns &operator=(const SendTurns &) = delete;

    // The sender takes its turns here, after those that joined before it.
    void join(Sender &sender);
    // It takes no more; its next turn is forgotten.
    void leave(Sender &sender);
    // The sender is woken at dueNs, on the timeline; replaces the turn set before.
    void wakeAt(Sender &sender, qint64 dueNs);

    // Until writeHeld(), a text sent waits for it instead of being written at once: the
    // texts of one poll then go out together, on every thread at once.
    void hold() { m_holding = true; }
    bool isHolding() const { return m_holding; }
    // Writes every held text whose turn has come, and holds no more.
    void writeHeld();

private:
    void deadlineCame() override;
    void wakeDue();
    void armFor(qint64 dueNs);
    void armForEarliest();

    Timeline &m_timeline;
    QHash<Sender *, quint64> m_order; // of joining
    QHash<Sender *, qint64> m_due;
    SendWorkers m_workers;
    const bool m_together; // the texts of one wake-up handed over at once, on the threads
    quint64 m_joined = 0;
    qint64 m_armedNs = 0;
    bool m_armed = false;
    bool m_holding = false;
};

} // namespace texts
