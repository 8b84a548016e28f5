#include "texts/Ticker.h"

#include "texts/Timeline.h"

namespace texts {

Ticker::Ticker(Timeline &timeline, qint64 intervalNs, QObject *parent)
    : QObject(parent)
    , m_beat(timeline, [this] { beat(); })
    , m_intervalNs(intervalNs)
{ }

void Ticker::start()
{
    m_dueNs = m_beat.timeline().nowNs() + m_intervalNs;
    m_beat.at(m_dueNs);
}

void Ticker::stop()
{
    m_beat.cancel();
}

void Ticker::beat()
{
    // The due time of this beat, not the time it came: the next keeps the pace.
    const qint64 now = m_beat.timeline().nowNs();
    m_dueNs += m_intervalNs;
    if (m_dueNs <= now)
        m_dueNs = now + m_intervalNs;
    // Set before the signal, so that a slot may stop the beat.
    m_beat.at(m_dueNs);
    Q_EMIT timeout();
}

} // namespace texts
