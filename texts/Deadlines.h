#pragma once

#include "texts/Timeline.h"

#include <map>
#include <optional>
#include <unordered_map>

namespace texts {

// The waiters of one timeline by deadline, and of equal deadlines in the order they
// were set: what every timeline keeps, whatever wakes it.
class Deadlines
{
public:
    // Sets or replaces the waiter's deadline.
    void set(Timeline::Waiter &waiter, qint64 dueNs);
    void remove(Timeline::Waiter &waiter);
    bool isEmpty() const { return m_byDeadline.empty(); }
    // The earliest deadline; meaningless when empty.
    qint64 earliestNs() const { return m_byDeadline.begin()->first.dueNs; }

    // Where a round of wake-ups stops: deadlines set from now on wait for the next round,
    // so that a waiter that sets a deadline already past cannot keep a round going.
    quint64 roundMark() const { return m_nextOrder; }
    // Takes out the earliest waiter due by `nowNs` whose deadline was set before `mark`,
    // with its deadline; none when there is none.
    std::optional<std::pair<Timeline::Waiter *, qint64>> takeDue(qint64 nowNs, quint64 mark);

private:
    struct Key
    {
        qint64 dueNs;
        quint64 order;
        auto operator<=>(const Key &) const = default;
    };

    std::map<Key, Timeline::Waiter *> m_byDeadline;
    std::unordered_map<Timeline::Waiter *, Key> m_byWaiter;
    quint64 m_nextOrder = 0;
};

} // namespace texts
