#pragma once

#include "chat/Clock.h"
#include "texts/Timeline.h"

// A time of day the test sets; given a timeline, it moves on with it from where it was
// set, so that lines said in virtual time carry virtual times.
class FakeClock final : public chat::Clock
{
public:
    FakeClock() = default;
    explicit FakeClock(const texts::Timeline &timeline)
        : m_timeline(&timeline)
        , m_setAtNs(timeline.nowNs())
    { }

    QTime timeOfDay() const override { return m_time.addMSecs(int(elapsedMs() % 86400000)); }

    void setTimeOfDay(const QTime &time)
    {
        m_time = time;
        m_setAtNs = m_timeline ? m_timeline->nowNs() : 0;
    }

private:
    qint64 elapsedMs() const
    {
        return m_timeline ? (m_timeline->nowNs() - m_setAtNs) / 1'000'000 : 0;
    }

    const texts::Timeline *m_timeline = nullptr;
    QTime m_time { 12, 0, 0 };
    qint64 m_setAtNs = 0;
};
