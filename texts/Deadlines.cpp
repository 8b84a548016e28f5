/*
 * Keeps two maps in step, one sorted to find the next waiter due, one to find a waiter's entry, so
 * that each waiter holds at most one deadline.
 */
#include "texts/Deadlines.h"

namespace texts {

void Deadlines::set(Timeline::Waiter &waiter, qint64 dueNs)
{
    remove(waiter);
    const Key key { dueNs, m_nextOrder++ };
    m_byDeadline.emplace(key, &waiter);
    m_byWaiter.emplace(&waiter, key);
}

void Deadlines::remove(Timeline::Waiter &waiter)
{
    const auto it = m_byWaiter.find(&waiter);
    if (it == m_byWaiter.end())
        return;
    m_byDeadline.erase(it->second);
    m_byWaiter.erase(it);
}

std::optional<std::pair<Timeline::Waiter *, qint64>> Deadlines::takeDue(qint64 nowNs, quint64 mark)
{
    for (auto it = m_byDeadline.begin(); it != m_byDeadline.end() && it->first.dueNs <= nowNs;
         ++it) {
        // Passed over, not stopped at: with mark 5 and now 20, (due 10, order 5) stays and (due
        // 20, order 3) is taken.
        if (it->first.order >= mark)
            continue;
        const std::pair<Timeline::Waiter *, qint64> due { it->second, it->first.dueNs };
        m_byWaiter.erase(it->second);
        m_byDeadline.erase(it);
        return due;
    }
    return std::nullopt;
}

} // namespace texts
