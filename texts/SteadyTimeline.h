#pragma once

#include "net/SocketError.h"
#include "texts/Deadlines.h"
#include "texts/Timeline.h"

#include <QObject>
#include <memory>

namespace net {
class KernelTimer;
}

namespace texts {

// The program's timeline: the steady clock, and one kernel timer armed to the nanosecond
// for the earliest deadline of all, so that a host with hundreds of clients and a
// deadline or two for each pays for one timer. What is due is woken from the event loop
// of the thread that made it.
class SteadyTimeline final : public QObject, public Timeline
{
    Q_OBJECT
public:
    // The calling thread's timeline, made on first use and gone with the last holder: a
    // host and a client of one window share it unless they are handed another.
    static std::shared_ptr<SteadyTimeline> forThisThread();

    explicit SteadyTimeline(QObject *parent = nullptr);
    ~SteadyTimeline() override;

    qint64 nowNs() const override;
    void wakeAt(Waiter &waiter, qint64 dueNs) override;
    void cancel(Waiter &waiter) override;

Q_SIGNALS:
    // The kernel gave no timer: told once, from the event loop. Deadlines still come, to
    // the millisecond rather than the nanosecond.
    void failed(const net::SocketError &error);

private:
    void wakeDue();
    void armForEarliest();

    Deadlines m_deadlines;
    net::KernelTimer *m_timer;
};

} // namespace texts
