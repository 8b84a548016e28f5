#pragma once

#include "texts/Deadlines.h"
#include "texts/Timeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>

// A timeline the test turns by hand: time stands still until the test moves it on, and
// then every deadline on the way comes in order, each at its own time (now() reads the
// deadline while its waiter runs), deadlines set meanwhile included.
class ManualTimeline final : public texts::Timeline
{
public:
    explicit ManualTimeline(qint64 startNs = 1'000'000'000)
        : m_nowNs(startNs)
    { }

    qint64 nowNs() const override { return m_nowNs.load(); }
    void wakeAt(Waiter &waiter, qint64 dueNs) override { m_deadlines.set(waiter, dueNs); }
    void cancel(Waiter &waiter) override { m_deadlines.remove(waiter); }

    // Moves time on to `ns` (never back), waking what comes due on the way.
    void advanceTo(qint64 ns);
    void advance(std::chrono::nanoseconds by) { advanceTo(nowNs() + by.count()); }
    // Wakes what is due now (a deadline set in the past), as the event loop would.
    void runDue() { advanceTo(nowNs()); }
    // Moves time on to `ns` (never back) and wakes nothing, as for a thread busy elsewhere:
    // what came due meanwhile comes late, in order, at the next runDue() or advance.
    void stallTo(qint64 ns) { m_nowNs = std::max(ns, nowNs()); }
    // Moves on to the next deadline and wakes what is due then; false when none is set.
    bool advanceToNext();
    bool hasDeadlines() const { return !m_deadlines.isEmpty(); }
    // The earliest deadline set; meaningless without one.
    qint64 nextDeadlineNs() const { return m_deadlines.earliestNs(); }

private:
    texts::Deadlines m_deadlines;
    std::atomic<qint64> m_nowNs;
};
