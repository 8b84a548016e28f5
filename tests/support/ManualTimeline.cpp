#include "support/ManualTimeline.h"

#include <algorithm>

void ManualTimeline::advanceTo(qint64 ns)
{
    const qint64 end = std::max(ns, nowNs());
    // Round by round, as the program's timeline wakes them: a deadline set while waking is
    // woken in the next round, at its time, or now if that has passed.
    for (;;) {
        if (m_deadlines.isEmpty() || m_deadlines.earliestNs() > end)
            break;
        const quint64 mark = m_deadlines.roundMark();
        const qint64 roundAt = std::max(nowNs(), m_deadlines.earliestNs());
        m_nowNs = roundAt;
        while (const auto due = m_deadlines.takeDue(roundAt, mark))
            due->first->deadlineCame();
    }
    m_nowNs = end;
}

bool ManualTimeline::advanceToNext()
{
    if (m_deadlines.isEmpty())
        return false;
    advanceTo(std::max(nowNs(), m_deadlines.earliestNs()));
    return true;
}
