/*
 * Takes wall time from the system, while steadyMs counts from construction, where the timer has to
 * be started.
 */
#pragma once

#include "chat/Clock.h"

#include <QElapsedTimer>

namespace chat {

class SystemClock final : public Clock
{
public:
    SystemClock() { m_steady.start(); }

    QTime timeOfDay() const override { return QTime::currentTime(); }
    qint64 steadyMs() const override { return m_steady.elapsed(); }

private:
    QElapsedTimer m_steady;
};

} // namespace chat
