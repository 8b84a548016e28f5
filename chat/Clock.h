#pragma once

#include <QTime>
#include <QtGlobal>

namespace chat {

// Where the roles read the time: the system's in the program, a hand-turned one in tests.
class Clock
{
public:
    virtual ~Clock() = default;

    // The local time of day, for the chat lines.
    virtual QTime timeOfDay() const = 0;
    // Milliseconds on a steady clock that never goes back, for waits and gaps.
    virtual qint64 steadyMs() const = 0;
};

} // namespace chat
