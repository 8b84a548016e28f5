#include "texts/Deadline.h"

#include <utility>

namespace texts {

Deadline::Deadline(Timeline &timeline, std::function<void()> came)
    : m_timeline(timeline)
    , m_came(std::move(came))
{ }

Deadline::~Deadline()
{
    cancel();
}

void Deadline::at(qint64 dueNs)
{
    m_dueNs = dueNs;
    m_pending = true;
    m_timeline.wakeAt(*this, dueNs);
}

void Deadline::cancel()
{
    if (std::exchange(m_pending, false))
        m_timeline.cancel(*this);
}

void Deadline::deadlineCame()
{
    // Not pending while it runs: the callback may set it again, or destroy its owner.
    m_pending = false;
    m_came();
}

} // namespace texts
