/*
 * Adds the steady count to a settable base time, so advance() moves both readings together.
 */
#pragma once

#include "chat/Clock.h"

// A clock the test turns by hand.
class FakeClock final : public chat::Clock
{
public:
    // The remainder fits an int, and QTime wraps at midnight: 12:00 plus 13 hours reads 01:00.
    QTime timeOfDay() const override { return m_time.addMSecs(int(m_steadyMs % 86400000)); }
    qint64 steadyMs() const override { return m_steadyMs; }

    void setTimeOfDay(const QTime &time) { m_time = time; }
    void advance(qint64 ms) { m_steadyMs += ms; }

private:
    QTime m_time { 12, 0, 0 };
    qint64 m_steadyMs = 0;
};
