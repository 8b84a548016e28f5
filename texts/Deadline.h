#pragma once

#include "texts/Timeline.h"

#include <functional>

namespace texts {

// A deadline of one's own on a timeline: calls back when it comes, and is cancelled when
// it goes, so that an owner never has to remember to.
class Deadline final : private Timeline::Waiter
{
public:
    Deadline(Timeline &timeline, std::function<void()> came);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    // Replaces the deadline set before, if any.
    void at(qint64 dueNs);
    void after(qint64 ns) { at(m_timeline.nowNs() + ns); }
    void cancel();
    bool isPending() const { return m_pending; }
    // Meaningless unless pending.
    qint64 dueNs() const { return m_dueNs; }
    Timeline &timeline() const { return m_timeline; }

private:
    void deadlineCame() override;

    Timeline &m_timeline;
    std::function<void()> m_came;
    qint64 m_dueNs = 0;
    bool m_pending = false;
};

} // namespace texts
